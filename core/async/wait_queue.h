// WaitQueue: the one way a coroutine of core/async suspends until another task wakes it.
//
// Every primitive here (channels, broadcast, notify, semaphore, cancel token) is a little state
// plus a WaitQueue. A waiting coroutine parks on a steady_timer that never expires; waking it
// cancels that timer. Using a timer rather than a stored completion handler has two benefits:
// cancellation from outside (`||`, an aborted task) reaches the wait through Asio's own
// per-operation cancellation, and a wait still pending when the io_context is destroyed is
// destroyed with it, so no coroutine frame is leaked.
//
// All of this runs on the io_context's thread; nothing here is thread-safe.
#ifndef VQ_CORE_ASYNC_WAIT_QUEUE_H_
#define VQ_CORE_ASYNC_WAIT_QUEUE_H_

#include <asio/awaitable.hpp>
#include <functional>

namespace vq::async::detail {

struct Waiter;

class WaitQueue {
 public:
  WaitQueue() = default;
  // Waiters still parked stay parked; they only leave through cancellation or the end of the
  // io_context, and they no longer touch this queue.
  ~WaitQueue();
  WaitQueue(const WaitQueue&) = delete;
  WaitQueue& operator=(const WaitQueue&) = delete;

  // Parks the calling coroutine at the back of the queue until wake_one() or wake_all() picks
  // it. Returns once woken, even when a cancellation arrives between the wake and the resume
  // (the caller then owns whatever the wake meant). Throws std::system_error
  // (asio::error::operation_aborted) when cancelled before being woken; the waiter has then
  // left the queue.
  // REQUIRES: the queue outlives the call unless the call is cancelled or destroyed.
  asio::awaitable<void> wait();

  // Wakes the waiter at the front. Returns false when nobody waits.
  bool wake_one();
  // Wakes every waiter.
  void wake_all();

  bool empty() const { return head_ == nullptr; }

 private:
  friend struct Waiter;
  void push_back(Waiter* w);
  void unlink(Waiter* w);

  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
};

// Waits, on `queue`, until `ready()` holds; returns at once when it already does. Does not
// change what `ready()` reads, so losing the result to `||` loses nothing.
// REQUIRES: whatever `ready` reads outlives the call; every change that can make `ready()`
// true wakes `queue`.
asio::awaitable<void> wait_until(WaitQueue& queue, std::function<bool()> ready);

// Like wait_until, for a caller that will take something the moment this returns (an item, a
// signal). It returns only after the coroutine was resumed by a handler of its own and found
// itself not cancelled, with `ready()` true and no other handler run since that check. Asio
// then hands the caller's result on at once, so a surrounding `a || b` cannot prefer a branch
// that finished later and drop what was taken. A waiter cancelled while `ready()` holds passes
// its wake-up to the next waiter.
asio::awaitable<void> wait_to_take(WaitQueue& queue, std::function<bool()> ready);

}  // namespace vq::async::detail

#endif  // VQ_CORE_ASYNC_WAIT_QUEUE_H_
