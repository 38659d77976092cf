#include "core/async/semaphore.h"

namespace vq::async {

asio::awaitable<AsyncSemaphore::Permit> AsyncSemaphore::acquire() {
  if (std::optional<Permit> now = try_acquire()) co_return std::move(*now);
  // A wake-up is a permit that release() handed to this waiter; being cancelled after that
  // still returns the Permit, whose destruction passes it on.
  co_await waiters_.wait();
  co_return Permit(this);
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire() {
  if (available_ == 0 || !waiters_.empty()) return std::nullopt;
  --available_;
  return Permit(this);
}

void AsyncSemaphore::release() {
  if (!waiters_.wake_one()) ++available_;
}

}  // namespace vq::async
