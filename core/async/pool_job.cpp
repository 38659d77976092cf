#include "core/async/pool_job.h"

#include <optional>
#include <utility>

namespace vq::async {

asio::awaitable<Status> finish_pool_job(PoolJob job) {
  std::optional<Status> ended = co_await job.recv();
  // The sender only goes without sending when the job was torn down with the pool or the
  // io_context.
  co_return ended ? std::move(*ended) : Status::error("pool job lost");
}

}  // namespace vq::async
