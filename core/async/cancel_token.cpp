#include "core/async/cancel_token.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "core/async/wait_queue.h"

namespace vq::async {

// A child keeps its parent's state alive and leaves the parent's list when it dies, so a
// long-lived parent (the node's shutdown token) does not collect dead children.
struct CancelToken::State {
  ~State() {
    if (parent != nullptr) std::erase(parent->children, this);
  }

  void cancel() {
    if (cancelled.exchange(true)) return;
    waiters.wake_all();
    for (State* c : children) c->cancel();
  }

  std::atomic<bool> cancelled = false;
  std::shared_ptr<State> parent;
  std::vector<State*> children;
  detail::WaitQueue waiters;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken CancelToken::child() const {
  auto c = std::make_shared<State>();
  if (is_cancelled()) {
    c->cancelled = true;
  } else {
    c->parent = state_;
    state_->children.push_back(c.get());
  }
  return CancelToken(std::move(c));
}

void CancelToken::cancel() const { state_->cancel(); }

bool CancelToken::is_cancelled() const { return state_->cancelled.load(); }

asio::awaitable<void> CancelToken::cancelled() const { return wait_cancelled(state_); }

asio::awaitable<void> CancelToken::wait_cancelled(std::shared_ptr<State> state) {
  co_await detail::wait_until(state->waiters, [s = state.get()] { return s->cancelled.load(); });
}

}  // namespace vq::async
