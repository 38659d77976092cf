// CancelToken: a flag that, once set, stays set, with a tree of children.
//
// Copies of a token share one state: cancelling any copy cancels them all. A child made with
// child() is cancelled when its parent is (at once, if the parent already is); cancelling the
// child alone leaves the parent and the child's siblings as they were. The engine gives every
// long-running task a token and wraps its long waits in until_cancelled (race.h).
//
// Threads: everything but is_cancelled() runs on the io_context's thread. is_cancelled() may be
// read from any thread, so blocking-pool work can stop early.
#ifndef VQ_CORE_ASYNC_CANCEL_TOKEN_H_
#define VQ_CORE_ASYNC_CANCEL_TOKEN_H_

#include <asio/awaitable.hpp>
#include <memory>

namespace vq::async {

class CancelToken {
 public:
  // A new token, not cancelled, with no parent.
  CancelToken();

  // A new token that is cancelled when this one is; already cancelled if this one is.
  CancelToken child() const;

  // Cancels this token and, through them, all its descendants, and wakes every cancelled()
  // waiter of them. Cancelling again does nothing.
  void cancel() const;

  bool is_cancelled() const;

  // Completes once the token is cancelled; at once if it already is. Throws
  // std::system_error(asio::error::operation_aborted) when the waiting coroutine is itself
  // cancelled first.
  asio::awaitable<void> cancelled() const;

 private:
  struct State;
  explicit CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  // Takes the state by value: the token cancelled() was called on may be a temporary that is
  // gone before the wait starts (awaitables start lazily).
  static asio::awaitable<void> wait_cancelled(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_CANCEL_TOKEN_H_
