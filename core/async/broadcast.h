// Broadcast<T>: one publisher, any number of receivers, each seeing every item in order.
//
//   Broadcast<NodeEvent> events(1024);
//   auto rx = events.subscribe();
//   events.publish(event);                  // never waits, never fails
//   auto next = co_await rx.recv();         // NodeEvent, Lagged or Closed
//
// The broadcast holds each item published while anyone was subscribed until every receiver
// has read it or left, and at most the last `capacity` items. A receiver starts with the first
// item published after it subscribed. A receiver that falls so far behind that items it had
// not read were pushed out is told once how many it missed (Lagged) and then goes on with the
// oldest item still held. An item published while nobody is subscribed is dropped. When the
// Broadcast is destroyed, receivers read what is still held and then get Closed.
//
// A Broadcast is move-only; a moved-from one may only be destroyed or assigned to.
//
// Threads: the io_context's thread only; publishing from elsewhere goes through asio::post.
#ifndef VQ_CORE_ASYNC_BROADCAST_H_
#define VQ_CORE_ASYNC_BROADCAST_H_

#include <algorithm>
#include <asio/awaitable.hpp>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "core/async/shared_end.h"
#include "core/async/wait_queue.h"

namespace vq::async {

// This receiver lost `missed` items; the next receive returns the oldest item still held.
struct Lagged {
  std::uint64_t missed = 0;
  bool operator==(const Lagged&) const = default;
};

// The broadcast is gone and this receiver has read everything it held.
struct Closed {
  bool operator==(const Closed&) const = default;
};

template <class T>
class Broadcast {
  struct State;

 public:
  class Receiver;
  using Received = std::variant<T, Lagged, Closed>;

  // REQUIRES: capacity > 0.
  explicit Broadcast(std::size_t capacity) : end_(std::make_shared<State>(capacity)) {
    assert(capacity > 0);
  }

  // Sends a copy of `item` to every current receiver; with none, drops it.
  void publish(T item) {
    State& s = *end_.get();
    if (s.receivers == 0) {
      s.held.clear();
      return;
    }
    s.held.push_back(Held{std::move(item), s.receivers});
    if (s.held.size() > s.capacity) s.held.pop_front();
    ++s.next;
    s.waiters.wake_all();
  }

  // A new receiver that sees what is published from now on.
  Receiver subscribe() { return Receiver(end_.get()); }

  std::size_t receiver_count() const { return end_->receivers; }
  // How many items are held for receivers that have not read them yet.
  std::size_t held_count() const { return end_->held.size(); }

 private:
  // An item and how many of the receivers there were when it was published have yet to read it.
  struct Held {
    T item;
    std::size_t unread = 0;
  };

  struct State {
    explicit State(std::size_t cap) : capacity(cap) {}

    // The sequence number of the oldest item held; `next` is that of the next publication.
    std::uint64_t oldest() const { return next - held.size(); }
    // A receiver no longer reads the item numbered `at`: the items every receiver is done
    // with go. A broadcast may live as long as the program; an item held for nobody, made in
    // the middle of other work, would keep its memory pages from going back to the system.
    void done_with(std::uint64_t at) {
      --held[static_cast<std::size_t>(at - oldest())].unread;
      while (!held.empty() && held.front().unread == 0) held.pop_front();
    }
    // A receiver whose next item would have been the one numbered `cursor` leaves.
    void receiver_leaves_at(std::uint64_t cursor) {
      for (std::uint64_t at = std::max(cursor, oldest()); at < next; ++at) done_with(at);
    }
    void receiver_left() { --receivers; }
    void publisher_left() {
      closed = true;
      waiters.wake_all();
    }

    std::size_t capacity;
    std::deque<Held> held;
    std::uint64_t next = 0;
    std::size_t receivers = 0;
    bool closed = false;
    detail::WaitQueue waiters;  // every receiver that has read all there is
  };

  detail::SharedEnd<State, &State::publisher_left> end_;
};

// Move-only; a moved-from Receiver may only be destroyed or assigned to. Neither may move
// while one of its waits is in progress.
template <class T>
class Broadcast<T>::Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      leave();
      end_ = std::move(other.end_);
      cursor_ = other.cursor_;
    }
    return *this;
  }
  ~Receiver() { leave(); }

  // The next item, Lagged, or Closed (see the file comment). Throws
  // std::system_error(asio::error::operation_aborted) when the waiting coroutine is cancelled,
  // and then takes nothing.
  // REQUIRES: the Receiver outlives the returned awaitable.
  asio::awaitable<Received> recv() {
    co_await detail::wait_to_take(end_->waiters, [this] { return has_next(); });
    co_return *try_recv();
  }

  // Completes when recv() would not wait; takes nothing.
  // REQUIRES: the Receiver outlives the returned awaitable.
  asio::awaitable<void> ready() const {
    return detail::wait_until(end_->waiters, [this] { return has_next(); });
  }

  // What recv() would return, or nullopt when it would wait.
  std::optional<Received> try_recv() {
    State& s = *end_.get();
    if (cursor_ < s.oldest()) {
      Lagged lag{s.oldest() - cursor_};
      cursor_ = s.oldest();
      return Received(lag);
    }
    if (cursor_ < s.next) {
      std::size_t at = static_cast<std::size_t>(cursor_ - s.oldest());
      Received item(std::in_place_index<0>, s.held[at].item);
      s.done_with(cursor_++);
      return item;
    }
    if (s.closed) return Received(Closed{});
    return std::nullopt;
  }

 private:
  friend class Broadcast;
  explicit Receiver(std::shared_ptr<State> state) : end_(std::move(state)), cursor_(end_->next) {
    ++end_->receivers;
  }

  bool has_next() const { return cursor_ < end_->next || end_->closed; }

  // Gives up the items this receiver has not read, then lets go of the state.
  void leave() {
    if (end_.get() == nullptr) return;
    end_->receiver_leaves_at(cursor_);
    end_.reset();
  }

  detail::SharedEnd<State, &State::receiver_left> end_;
  std::uint64_t cursor_ = 0;  // sequence number of the next item this receiver reads
};

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_BROADCAST_H_
