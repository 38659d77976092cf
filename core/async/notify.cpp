/*
 * notify() sets the pending flag and wakes one waiter; wait() waits for the flag, then clears it.
 */
#include "core/async/notify.h"

namespace vq::async {

void Notify::notify() {
  pending_ = true;
  waiters_.wake_one();
}

asio::awaitable<void> Notify::wait() {
  co_await detail::wait_to_take(waiters_, [this] { return pending_; });
  pending_ = false;
}

}  // namespace vq::async
