// spawn_blocking: runs blocking work (files, folders) on the blocking pool and hands the result
// back to the coroutine that asked, on that coroutine's own executor.
//
//   Result<OutgoingJob> job = co_await spawn_blocking(pool, [paths] { return
//   build_send_selection(paths); });
//
// The result type follows what `f` returns: Result<R> and Status come back as they are, a plain
// R as Result<R>, void as Status. An exception escaping `f` becomes the error
// "blocking task failed: {what}".
//
// The work cannot be cancelled: once started it runs to its end, and the awaiting coroutine
// waits for it even when cancelled meanwhile. Never race it with `||` (see race.h).
//
// Threads: awaited on the io_context's thread; `f` runs on one of the pool's threads, where of
// this folder's primitives only CancelToken::is_cancelled() may be used.
#ifndef VQ_CORE_ASYNC_SPAWN_BLOCKING_H_
#define VQ_CORE_ASYNC_SPAWN_BLOCKING_H_

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/base/result.h"
#include "core/base/status.h"

namespace vq::async {

namespace detail {

template <class R>
struct Blocking {
  using type = Result<R>;
};
template <class R>
struct Blocking<Result<R>> {
  using type = Result<R>;
};
template <>
struct Blocking<Status> {
  using type = Status;
};
template <>
struct Blocking<void> {
  using type = Status;
};

// The error for an exception that escaped blocking work.
Status blocking_failure(std::exception_ptr failure);

template <class F>
using BlockingResult = typename Blocking<std::invoke_result_t<F&>>::type;

template <class F>
BlockingResult<F> run_catching(F& f) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
      f();
      return Status();
    } else {
      return f();
    }
  } catch (...) {
    return blocking_failure(std::current_exception());
  }
}

// Runs `f()` on `pool` at once, destroys `f` there, then hands its result to `deliver` on
// `home`. Counts as work of `home`'s io_context until then, so its run() does not return
// while the job is out.
template <class Pool, class F, class Deliver>
void run_on_pool(Pool& pool, const asio::any_io_executor& home, F f, Deliver deliver) {
  auto back = asio::prefer(home, asio::execution::outstanding_work.tracked);
  asio::post(pool, [job = std::move(f), deliver = std::move(deliver), back]() mutable {
    std::optional<BlockingResult<F>> result;
    {
      F done = std::move(job);
      result.emplace(run_catching(done));
    }
    asio::post(back, [deliver = std::move(deliver), result = std::move(*result)]() mutable {
      std::move(deliver)(std::move(result));
    });
  });
}

}  // namespace detail

// Runs `f()` on `pool` and completes, on the awaiting coroutine's executor, with its result
// (see the file comment). `f` is destroyed on the pool's thread before the result is handed
// back. `pool` is the asio::thread_pool, or a strand of it for jobs that must run one after
// another: queued behind a running one, a job then needs no thread woken for it.
// REQUIRES: `pool` outlives the call; the pool is joined before the awaiting coroutine's
// io_context is destroyed, since the result is posted to it.
template <class Pool, class F>
asio::awaitable<detail::BlockingResult<F>> spawn_blocking(Pool& pool, F f) {
  using R = detail::BlockingResult<F>;
  asio::any_io_executor home = co_await asio::this_coro::executor;
  auto initiate = [&pool, home, &f](auto handler) {
    detail::run_on_pool(pool, home, std::move(f), [handler = std::move(handler)](R result) mutable {
      std::move(handler)(std::optional<R>(std::move(result)));
    });
  };
  std::optional<R> result =
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<R>)>(
          std::move(initiate), asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_SPAWN_BLOCKING_H_
