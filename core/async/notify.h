// Notify: a wake-up call that is kept when nobody is listening.
//
//   dial_now.notify();            // settings changed
//   co_await dial_now.wait();     // in the dialler, between two passes
//
// notify() wakes one waiter. With nobody waiting it leaves one pending signal, and the next
// wait() returns at once, taking it; more notify() calls before that add nothing.
//
// Threads: the io_context's thread only.
#ifndef VQ_CORE_ASYNC_NOTIFY_H_
#define VQ_CORE_ASYNC_NOTIFY_H_

#include <asio/awaitable.hpp>

#include "core/async/wait_queue.h"

namespace vq::async {

class Notify {
 public:
  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify();

  // Completes on the next signal, at once when one is pending; takes the signal. Throws
  // std::system_error(asio::error::operation_aborted) when the waiting coroutine is cancelled;
  // the signal is then left for the next waiter.
  // REQUIRES: the Notify outlives the returned awaitable.
  asio::awaitable<void> wait();

 private:
  bool pending_ = false;
  detail::WaitQueue waiters_;
};

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_NOTIFY_H_
