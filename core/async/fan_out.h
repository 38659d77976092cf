// fan_out: computation cut into parts that run at the same time, the first on the calling
// thread and the others on the blocking pool, for work that would otherwise hold the
// io_context's thread alone (sealing or opening a megabyte of messages).
//
//   co_await fan_out(pool, runs.size(), [&runs](std::size_t i) { runs[i].seal(); });
//
// The call completes, on the awaiting coroutine's executor, once every part is done. It
// cannot be cancelled: a coroutine cancelled meanwhile still waits for the parts, so they
// must be short computations, never file or network work (that is spawn_blocking's, and it
// must not be raced either).
//
// Threads: awaited on the io_context's thread; part(0) runs there, the others on the pool.
#ifndef VQ_CORE_ASYNC_FAN_OUT_H_
#define VQ_CORE_ASYNC_FAN_OUT_H_

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <functional>

namespace vq::async {

// Runs part(i) for every i below `parts` and completes when all have returned.
// REQUIRES: parts >= 1; `part` does not throw and may run for different indices at the same
// time; `pool` outlives the call and is joined before the awaiting coroutine's io_context is
// destroyed.
asio::awaitable<void> fan_out(asio::thread_pool& pool, std::size_t parts,
                              std::function<void(std::size_t)> part);

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_FAN_OUT_H_
