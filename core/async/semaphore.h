// AsyncSemaphore: a fixed number of permits handed out first come, first served.
//
//   AsyncSemaphore send_slots(3);
//   AsyncSemaphore::Permit slot = co_await send_slots.acquire();   // released when `slot` dies
//
// Waiters are served strictly in the order they started waiting: a released permit goes
// straight to the longest waiter, and acquire() does not overtake waiters even when a permit
// is free. A cancelled acquire leaves the queue without taking or losing a permit; a permit
// handed to a waiter that is cancelled in the same moment comes back through its Permit.
//
// Threads: the io_context's thread only, including the destruction of permits.
#ifndef VQ_CORE_ASYNC_SEMAPHORE_H_
#define VQ_CORE_ASYNC_SEMAPHORE_H_

#include <asio/awaitable.hpp>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/async/wait_queue.h"

namespace vq::async {

class AsyncSemaphore {
 public:
  class Permit;

  explicit AsyncSemaphore(std::size_t permits) : available_(permits) {}
  AsyncSemaphore(const AsyncSemaphore&) = delete;
  AsyncSemaphore& operator=(const AsyncSemaphore&) = delete;

  // A permit, once every earlier waiter has had one. Throws
  // std::system_error(asio::error::operation_aborted) when the waiting coroutine is cancelled
  // before a permit reached it.
  // REQUIRES: the semaphore outlives the returned awaitable and the Permit.
  asio::awaitable<Permit> acquire();

  // A permit when one is free and nobody waits; nullopt otherwise.
  std::optional<Permit> try_acquire();

  // Permits neither held nor promised to a waiter.
  std::size_t available() const { return available_; }

 private:
  void release();

  std::size_t available_;
  detail::WaitQueue waiters_;
};

// One permit of an AsyncSemaphore, given back when destroyed. Move-only; a default-constructed
// or moved-from Permit holds nothing.
class AsyncSemaphore::Permit {
 public:
  Permit() = default;
  Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
  Permit& operator=(Permit&& other) noexcept {
    reset();
    owner_ = std::exchange(other.owner_, nullptr);
    return *this;
  }
  ~Permit() { reset(); }

  bool held() const { return owner_ != nullptr; }

  // Gives the permit back now.
  void reset() {
    if (owner_ != nullptr) std::exchange(owner_, nullptr)->release();
  }

 private:
  friend class AsyncSemaphore;
  explicit Permit(AsyncSemaphore* owner) : owner_(owner) {}

  AsyncSemaphore* owner_ = nullptr;
};

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_SEMAPHORE_H_
