// SharedEnd: one end's hold on the state it shares with the other end of a channel.
//
// Move-only. When the end lets go (destroyed, assigned over, or reset), `Leave` runs on the
// state first, so the other end learns about it; a moved-from end holds nothing and lets go of
// nothing.
#ifndef VQ_CORE_ASYNC_SHARED_END_H_
#define VQ_CORE_ASYNC_SHARED_END_H_

#include <memory>
#include <utility>

namespace vq::async::detail {

template <class State, void (State::*Leave)()>
class SharedEnd {
 public:
  SharedEnd() = default;
  explicit SharedEnd(std::shared_ptr<State> state) : state_(std::move(state)) {}
  SharedEnd(SharedEnd&& other) noexcept = default;
  SharedEnd& operator=(SharedEnd&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  ~SharedEnd() { reset(); }

  void reset() {
    if (state_ == nullptr) return;
    std::shared_ptr<State> state = std::move(state_);
    ((*state).*Leave)();
  }

  // Null once let go of.
  const std::shared_ptr<State>& get() const { return state_; }
  State* operator->() const { return state_.get(); }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vq::async::detail

#endif  // VQ_CORE_ASYNC_SHARED_END_H_
