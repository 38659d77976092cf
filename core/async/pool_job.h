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
#include <asio/thread_pool.hpp>
#include <functional>

#include "core/async/one_shot.h"
#include "core/base/status.h"

namespace vq::async {

using PoolJob = OneShot<Status>::Receiver;

// Starts `job` on `pool`; its result comes back on `ex`. REQUIRES: `pool` outlives the job.
PoolJob start_pool_job(const asio::any_io_executor& ex, asio::thread_pool& pool,
                       std::function<Status()> job);

// The result of `job`, once it has ended: what it returned, or "blocking task failed: {what}"
// when it threw.
asio::awaitable<Status> finish_pool_job(PoolJob job);

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_POOL_JOB_H_
