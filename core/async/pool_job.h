// PoolJob: blocking work started on the blocking pool now and awaited later, so the io_context
// thread can go on (read the next piece of a socket, say) while the pool writes the last one.
//
//   PoolJob write = start_pool_job(ex, pool, [buffer, fd] { return write_all(fd, buffer); });
//   ...                                      // more work on this thread
//   Status written = co_await finish_pool_job(std::move(write));
//
// Like spawn_blocking, the work cannot be stopped once started: dropping the job only stops
// anyone from learning its result, so whatever `job` uses must be owned by its captures.
//
// Threads: start and finish on the io_context's thread; `job` runs on a pool thread.
#ifndef VQ_CORE_ASYNC_POOL_JOB_H_
#define VQ_CORE_ASYNC_POOL_JOB_H_

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <utility>

#include "core/async/one_shot.h"
#include "core/async/spawn_blocking.h"
#include "core/base/status.h"

namespace vq::async {

using PoolJob = OneShot<Status>::Receiver;

// Starts `job` on `pool` (the asio::thread_pool, or a strand of it for jobs that must run one
// after another); its result comes back on `ex`. The job is queued at once, not when the io
// thread next gets to it, and `job` is destroyed on the pool's thread before the result is
// handed back. REQUIRES: `pool` outlives the job.
template <class Pool>
PoolJob start_pool_job(const asio::any_io_executor& ex, Pool& pool, std::function<Status()> job) {
  auto [done, result] = OneShot<Status>::create();
  detail::run_on_pool(pool, ex, std::move(job), [done = std::move(done)](Status status) mutable {
    std::move(done).send(std::move(status));
  });
  return std::move(result);
}

// The result of `job`, once it has ended: what it returned, or "blocking task failed: {what}"
// when it threw.
asio::awaitable<Status> finish_pool_job(PoolJob job);

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_POOL_JOB_H_
