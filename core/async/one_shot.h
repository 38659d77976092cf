// OneShot<T>: at most one value from one sender to one receiver.
//
//   auto [reply, answer] = OneShot<bool>::create();
//   std::move(reply).send(true);                          // elsewhere
//   std::optional<bool> accepted = co_await answer.recv();  // nullopt: the sender gave up
//
// The receiver learns when the sender was dropped without sending; the sender learns (send
// fails) when the receiver is gone.
//
// Threads: the io_context's thread only.
#ifndef VQ_CORE_ASYNC_ONE_SHOT_H_
#define VQ_CORE_ASYNC_ONE_SHOT_H_

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/shared_end.h"
#include "core/async/wait_queue.h"

namespace vq::async {

template <class T>
class OneShot {
  struct State;

 public:
  class Sender;
  class Receiver;

  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }

 private:
  struct State {
    bool ready() const { return value.has_value() || !sender_alive; }

    void sender_left() {
      sender_alive = false;
      waiters.wake_all();
    }
    void receiver_left() {
      receiver_alive = false;
      value.reset();
    }

    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    detail::WaitQueue waiters;
  };
};

// Move-only. Sending spends it; destroying it unspent tells the receiver no value will come.
template <class T>
class OneShot<T>::Sender {
 public:
  Sender() = default;

  // Hands `value` to the receiver and returns true. Returns false, leaving `value` untouched,
  // when the receiver is gone or this sender is spent or empty. Either way the sender is spent.
  bool send(T&& value) && {
    std::shared_ptr<State> state = end_.get();
    if (state == nullptr) return false;
    if (state->receiver_alive) state->value.emplace(std::move(value));
    end_.reset();
    return state->value.has_value();
  }

  // True while the receiver still exists.
  bool receiver_alive() const { return end_.get() != nullptr && end_->receiver_alive; }

 private:
  friend class OneShot;
  explicit Sender(std::shared_ptr<State> state) : end_(std::move(state)) {}

  detail::SharedEnd<State, &State::sender_left> end_;
};

// Move-only; a moved-from Receiver may only be destroyed or assigned to.
template <class T>
class OneShot<T>::Receiver {
 public:
  Receiver() = default;

  // The value; nullopt when the sender was dropped without sending, or when the value was
  // taken before. Throws std::system_error(asio::error::operation_aborted) when the waiting
  // coroutine is cancelled, and then leaves the value in place for a later recv(). The
  // Receiver may die before the returned awaitable completes.
  asio::awaitable<std::optional<T>> recv() { return take(end_.get()); }

  // True when recv() would complete at once: the value is there, or the sender is gone.
  bool ready() const { return end_.get() == nullptr || end_.get()->ready(); }

  // Completes once ready() holds, at once when it already does; takes nothing, so it is safe to
  // lose to `||`. Throws std::system_error(asio::error::operation_aborted) when the waiting
  // coroutine is cancelled. The Receiver may die before the returned awaitable completes.
  asio::awaitable<void> wait_ready() const { return wait_ready_of(end_.get()); }

 private:
  friend class OneShot;
  explicit Receiver(std::shared_ptr<State> state) : end_(std::move(state)) {}

  static asio::awaitable<void> wait_ready_of(std::shared_ptr<State> state) {
    if (state == nullptr) co_return;
    co_await detail::wait_until(state->waiters, [s = state.get()] { return s->ready(); });
  }

  static asio::awaitable<std::optional<T>> take(std::shared_ptr<State> state) {
    co_await detail::wait_to_take(state->waiters, [s = state.get()] { return s->ready(); });
    std::optional<T> value = std::move(state->value);
    state->value.reset();
    co_return value;
  }

  detail::SharedEnd<State, &State::receiver_left> end_;
};

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_ONE_SHOT_H_
