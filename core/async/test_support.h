// Helpers for tests that drive an io_context by hand: start coroutines, run what is ready,
// look at how each coroutine ended. No clocks are involved.
#ifndef VQ_CORE_ASYNC_TEST_SUPPORT_H_
#define VQ_CORE_ASYNC_TEST_SUPPORT_H_

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/async/exception_text.h"

namespace vq::async::testing {

// Runs every handler that is ready, and those they make ready, until none is; never blocks.
inline void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

// A coroutine started by start(): how it ended, and a signal that cancels it.
template <class T>
struct Started {
  bool done = false;
  std::optional<T> value;
  std::exception_ptr error;
  asio::cancellation_signal cancel;

  // Cancels the coroutine's current wait, as `||` or an abort would.
  void cancel_now() { cancel.emit(asio::cancellation_type::terminal); }

  // True when it ended by std::system_error(asio::error::operation_aborted).
  bool aborted() const { return error && detail::is_cancellation(error); }
};

template <class T>
asio::awaitable<void> record(asio::awaitable<T> task, std::shared_ptr<Started<T>> started) {
  try {
    started->value.emplace(co_await std::move(task));
  } catch (...) {
    started->error = std::current_exception();
  }
  started->done = true;
}

inline asio::awaitable<std::monostate> with_value(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return std::monostate{};
}

// Spawns `task` on `io`; it runs once the io_context runs (see settle()).
template <class T>
std::shared_ptr<Started<T>> start(asio::io_context& io, asio::awaitable<T> task) {
  auto started = std::make_shared<Started<T>>();
  asio::co_spawn(io, record(std::move(task), started),
                 asio::bind_cancellation_slot(started->cancel.slot(), asio::detached));
  return started;
}

inline std::shared_ptr<Started<std::monostate>> start(asio::io_context& io,
                                                      asio::awaitable<void> task) {
  return start(io, with_value(std::move(task)));
}

}  // namespace vq::async::testing

#endif  // VQ_CORE_ASYNC_TEST_SUPPORT_H_
