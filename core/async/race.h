// Bounded waits: an operation raced against a cancel token or a deadline.
//
//   std::optional<Result<Hello>> hello = co_await with_timeout(kHelloTimeout, read_hello(ch));
//   if (!hello) co_return Status::io(ErrorKind::kTimedOut, "hello timed out");
//
//   std::optional<std::optional<Frame>> next = co_await until_cancelled(shutdown, rx.recv());
//   if (!next) co_return;   // shutting down
//
// When the operation finishes first, its value comes back and its exception, if it threw, is
// rethrown. When the token or the deadline comes first, the operation is cancelled, the call
// waits for it to end and then returns nullopt (false for void operations); whatever the
// operation produced in the meantime is dropped. So the operation must be safe to cancel and
// to lose: a channel's recv() or ready(), a socket read on a connection that is given up
// afterwards. Never race work on the blocking pool (spawn_blocking): it cannot be cancelled and
// the race would wait for it to end.
//
// These are templates over the operation's value; including this header pulls in Asio's
// awaitable operators, which are slow to compile.
//
// Threads: the io_context's thread.
#ifndef VQ_CORE_ASYNC_RACE_H_
#define VQ_CORE_ASYNC_RACE_H_

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "core/async/cancel_token.h"

namespace vq::async {

namespace detail {

// How an operation ended: with a value or with an exception. The race needs both as values:
// Asio's `||` waits for the first branch that *succeeds*, so an operation that threw would
// otherwise be ignored until the deadline.
template <class T>
struct Ended {
  std::optional<T> value;
  std::exception_ptr error;
};

template <class T>
asio::awaitable<Ended<T>> capture(asio::awaitable<T> op) {
  Ended<T> ended;
  try {
    ended.value.emplace(co_await std::move(op));
  } catch (...) {
    ended.error = std::current_exception();
  }
  co_return ended;
}

// `op`'s value when it ends before `stop`; nullopt when `stop` ends first.
template <class T>
asio::awaitable<std::optional<T>> unless_stopped(asio::awaitable<T> op,
                                                 asio::awaitable<void> stop) {
  using asio::experimental::awaitable_operators::operator||;
  auto race = capture(std::move(op)) || std::move(stop);
  std::variant<Ended<T>, std::monostate> first = co_await std::move(race);
  if (first.index() == 1) co_return std::nullopt;
  Ended<T>& ended = std::get<0>(first);
  if (ended.error) std::rethrow_exception(ended.error);
  co_return std::move(ended.value);
}

}  // namespace detail

// Completes after `delay`. Throws std::system_error(asio::error::operation_aborted) when the
// waiting coroutine is cancelled first.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration delay);

// `op`'s value, or nullopt when `token` becomes cancelled first. With `token` already
// cancelled, `op` is not started.
template <class T>
asio::awaitable<std::optional<T>> until_cancelled(CancelToken token, asio::awaitable<T> op) {
  if (token.is_cancelled()) co_return std::nullopt;
  co_return co_await detail::unless_stopped(std::move(op), token.cancelled());
}
// True when `op` finished, false when `token` becomes cancelled first. With `token` already
// cancelled, `op` is not started.
asio::awaitable<bool> until_cancelled(CancelToken token, asio::awaitable<void> op);

// `op`'s value, or nullopt when `limit` passes first.
template <class T>
asio::awaitable<std::optional<T>> with_timeout(std::chrono::steady_clock::duration limit,
                                               asio::awaitable<T> op) {
  return detail::unless_stopped(std::move(op), sleep_for(limit));
}
// True when `op` finished in time, false when `limit` passed first.
asio::awaitable<bool> with_timeout(std::chrono::steady_clock::duration limit,
                                   asio::awaitable<void> op);

// True when `op` finished, false when `stop` finished first: a watch that ends once what `op`
// does is no longer wanted. `stop` is cancelled when `op` finishes first; it must not fail.
asio::awaitable<bool> until_done(asio::awaitable<void> stop, asio::awaitable<void> op);

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_RACE_H_
