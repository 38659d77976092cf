// UnboundedChannel<T>: a queue from many senders to one receiver, in send order.
//
//   auto [tx, rx] = UnboundedChannel<Frame>::create();
//   tx.send(Frame{...});                       // never waits
//   while (std::optional<Frame> f = co_await rx.recv()) write(*f);   // ends once closed
//
// Sending never waits. The channel is closed for the receiver once every sender is gone and
// every queued item has been taken. Once the receiver is gone, send fails and leaves the item
// with the caller; items still queued are destroyed at that moment.
//
// Racing: recv() is safe to lose to `||` (the item stays queued), and so is ready(), which
// takes nothing. A loop that waits on several sources at once races their ready() waits and
// then takes items with try_recv().
//
// Threads: the io_context's thread only. Another thread hands items in through RemoteSender
// (remote_sender.h).
#ifndef VQ_CORE_ASYNC_UNBOUNDED_CHANNEL_H_
#define VQ_CORE_ASYNC_UNBOUNDED_CHANNEL_H_

#include <asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "core/async/shared_end.h"
#include "core/async/wait_queue.h"

namespace vq::async {

template <class T>
class UnboundedChannel {
  struct State;

 public:
  class Sender;
  class Receiver;

  // A new open channel with one sender and its receiver.
  static std::pair<Sender, Receiver> create() {
    auto state = std::make_shared<State>();
    state->senders = 1;
    return {Sender(state), Receiver(state)};
  }

 private:
  struct State {
    bool ready() const { return !queue.empty() || senders == 0; }

    void sender_left() {
      if (--senders == 0) waiters.wake_all();
    }
    void receiver_left() {
      // First mark the receiver gone: an item being destroyed may hold a sender of this very
      // channel, whose sends must then fail rather than touch the queue being cleared.
      receiver_alive = false;
      queue.clear();
    }

    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    detail::WaitQueue waiters;  // the receiver, while it waits
  };
};

// A sending end. Copies are further senders of the same channel; a default-constructed or
// moved-from Sender belongs to no channel and every send on it fails.
template <class T>
class UnboundedChannel<T>::Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : end_(other.end_.get()) {
    if (end_.get() != nullptr) ++end_->senders;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) { return *this = Sender(other); }
  Sender& operator=(Sender&& other) noexcept = default;

  // Queues `item` and returns true. Returns false, leaving `item` untouched, when the receiver
  // is gone (or this sender belongs to no channel).
  bool send(T&& item) const {
    if (end_.get() == nullptr || !end_->receiver_alive) return false;
    end_->queue.push_back(std::move(item));
    end_->waiters.wake_one();
    return true;
  }

 private:
  friend class UnboundedChannel;
  explicit Sender(std::shared_ptr<State> state) : end_(std::move(state)) {}

  detail::SharedEnd<State, &State::sender_left> end_;
};

// The receiving end. Move-only; a moved-from Receiver may only be destroyed or assigned to.
template <class T>
class UnboundedChannel<T>::Receiver {
 public:
  Receiver() = default;

  // The next item in send order; nullopt once the channel is closed. Throws
  // std::system_error(asio::error::operation_aborted) when the waiting coroutine is cancelled,
  // and then takes nothing. The Receiver may die before the returned awaitable completes.
  asio::awaitable<std::optional<T>> recv() { return take(end_.get()); }

  // Completes when an item is queued or the channel is closed; takes nothing. Throws
  // std::system_error(asio::error::operation_aborted) when the waiting coroutine is cancelled.
  asio::awaitable<void> ready() const {
    return detail::wait_until(end_->waiters, [s = end_.get()] { return s->ready(); });
  }

  // The next item, or nullopt when none is queued right now (see closed()).
  std::optional<T> try_recv() { return pop(*end_.get()); }

  // True once every sender is gone and every item has been taken.
  bool closed() const { return end_->queue.empty() && end_->senders == 0; }

 private:
  friend class UnboundedChannel;
  explicit Receiver(std::shared_ptr<State> state) : end_(std::move(state)) {}

  static asio::awaitable<std::optional<T>> take(std::shared_ptr<State> state) {
    co_await detail::wait_to_take(state->waiters, [s = state.get()] { return s->ready(); });
    co_return pop(*state);
  }

  static std::optional<T> pop(State& state) {
    if (state.queue.empty()) return std::nullopt;
    std::optional<T> item(std::move(state.queue.front()));
    state.queue.pop_front();
    return item;
  }

  detail::SharedEnd<State, &State::receiver_left> end_;
};

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_UNBOUNDED_CHANNEL_H_
