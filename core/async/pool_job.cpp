#include "core/async/pool_job.h"

#include <optional>
#include <utility>

#include "core/async/spawn.h"
#include "core/async/spawn_blocking.h"

namespace vq::async {
namespace {

asio::awaitable<void> run_job(asio::thread_pool& pool, std::function<Status()> job,
                              OneShot<Status>::Sender done) {
  Status status = co_await spawn_blocking(pool, std::move(job));
  std::move(done).send(std::move(status));
}

}  // namespace

PoolJob start_pool_job(const asio::any_io_executor& ex, asio::thread_pool& pool,
                       std::function<Status()> job) {
  auto [done, result] = OneShot<Status>::create();
  spawn(ex, "pool job", run_job(pool, std::move(job), std::move(done)));
  return std::move(result);
}

asio::awaitable<Status> finish_pool_job(PoolJob job) {
  std::optional<Status> ended = co_await job.recv();
  // The sender only goes without sending when its task was torn down with the io_context.
  co_return ended ? std::move(*ended) : Status::error("pool job lost");
}

}  // namespace vq::async
