/*
 * Non-template halves of the bounded waits. A void operation is wrapped into a monostate value so
 * it can go through the same detail::unless_stopped race as typed operations, and a deadline is a
 * steady_timer wait used as the stop side. until_cancelled and with_timeout both lead into
 * until_done, which turns an engaged result into true.
 */
#include "core/async/race.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace vq::async {

namespace {

// Gives a void operation a value, so unless_stopped can tell its end (engaged optional) from the
// stop's end (nullopt).
asio::awaitable<std::monostate> as_value(asio::awaitable<void> op) {
  co_await std::move(op);
  co_return std::monostate{};
}

}  // namespace

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration delay) {
  asio::steady_timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<bool> until_cancelled(CancelToken token, asio::awaitable<void> op) {
  // Checked before anything starts, so an already-cancelled token returns false without ever
  // running op.
  if (token.is_cancelled()) co_return false;
  co_return co_await until_done(token.cancelled(), std::move(op));
}

asio::awaitable<bool> with_timeout(std::chrono::steady_clock::duration limit,
                                   asio::awaitable<void> op) {
  return until_done(sleep_for(limit), std::move(op));
}

asio::awaitable<bool> until_done(asio::awaitable<void> stop, asio::awaitable<void> op) {
  std::optional<std::monostate> done =
      co_await detail::unless_stopped(as_value(std::move(op)), std::move(stop));
  co_return done.has_value();
}

}  // namespace vq::async
