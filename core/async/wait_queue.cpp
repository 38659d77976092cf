#include "core/async/wait_queue.h"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cassert>
#include <system_error>
#include <utility>

namespace vq::async::detail {

// One parked coroutine. It lives in that coroutine's frame, so it goes away with the frame
// whichever way the frame ends; while linked, `queue` points at the queue that holds it.
struct Waiter {
  explicit Waiter(const asio::any_io_executor& ex)
      : timer(ex, asio::steady_timer::time_point::max()) {}
  ~Waiter() {
    if (queue != nullptr) queue->unlink(this);
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  asio::steady_timer timer;
  WaitQueue* queue = nullptr;
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
  bool woken = false;
};

namespace {

[[noreturn]] void throw_aborted() {
  throw std::system_error(asio::error::make_error_code(asio::error::operation_aborted));
}

asio::awaitable<void> wait_for(WaitQueue& queue, std::function<bool()> ready, bool take) {
  // True once a handler of our own has resumed this coroutine: from then on Asio completes
  // the coroutine's callers inline instead of posting, which is what wait_to_take relies on.
  bool resumed = false;
  for (;;) {
    if (ready()) {
      if (!take) co_return;
      if (resumed) {
        // Read directly: co_await on a nested awaitable would throw before we could pass the
        // wake-up on.
        asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        if (state.cancelled() != asio::cancellation_type::none) {
          queue.wake_one();
          throw_aborted();
        }
        co_return;
      }
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      resumed = true;
      continue;
    }
    co_await queue.wait();
    resumed = true;
  }
}

}  // namespace

WaitQueue::~WaitQueue() {
  while (head_ != nullptr) unlink(head_);
}

asio::awaitable<void> WaitQueue::wait() {
  Waiter waiter(co_await asio::this_coro::executor);
  push_back(&waiter);
  // The timer never expires: it completes only when wake_one() or a cancellation cancels it.
  std::error_code ignored;
  co_await waiter.timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  if (!waiter.woken) throw_aborted();
}

bool WaitQueue::wake_one() {
  Waiter* w = head_;
  if (w == nullptr) return false;
  unlink(w);
  w->woken = true;
  w->timer.cancel();
  return true;
}

void WaitQueue::wake_all() {
  while (wake_one()) {
  }
}

void WaitQueue::push_back(Waiter* w) {
  assert(w->queue == nullptr);
  w->queue = this;
  w->prev = tail_;
  w->next = nullptr;
  if (tail_ != nullptr) {
    tail_->next = w;
  } else {
    head_ = w;
  }
  tail_ = w;
}

void WaitQueue::unlink(Waiter* w) {
  assert(w->queue == this);
  if (w->prev != nullptr) {
    w->prev->next = w->next;
  } else {
    head_ = w->next;
  }
  if (w->next != nullptr) {
    w->next->prev = w->prev;
  } else {
    tail_ = w->prev;
  }
  w->queue = nullptr;
  w->prev = nullptr;
  w->next = nullptr;
}

asio::awaitable<void> wait_until(WaitQueue& queue, std::function<bool()> ready) {
  return wait_for(queue, std::move(ready), false);
}

asio::awaitable<void> wait_to_take(WaitQueue& queue, std::function<bool()> ready) {
  return wait_for(queue, std::move(ready), true);
}

}  // namespace vq::async::detail
