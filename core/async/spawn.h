// spawn: starts an engine task, detached, and turns whatever escapes it into one log line.
//
//   AbortHandle job = spawn(ex, "outgoing job", outgoing_job_task(node, std::move(job)));
//   ...
//   job.abort();   // the task stops at its next await
//
// A task that ends by an exception is reported through the failure hook as one line,
// "task {name} failed: {what}", and the process goes on. A task that ends because it was
// cancelled or aborted (std::system_error with asio::error::operation_aborted) is not a failure
// and is not reported.
//
// Pass a coroutine made by a named function taking its arguments by value. A lambda coroutine
// that is called on the spot (`[x]() -> asio::awaitable<void> {...}()`) is destroyed at the end
// of the statement, and its body then reads captures that no longer exist.
//
// Threads: spawn() and AbortHandle::abort() on the io_context's thread; set_failure_hook() on
// any thread.
#ifndef VQ_CORE_ASYNC_SPAWN_H_
#define VQ_CORE_ASYNC_SPAWN_H_

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vq::async {

// Receives each failure line. Called on the executor of the task that failed; must not throw.
using FailureHook = std::function<void(std::string_view line)>;

// Replaces the hook for failures reported from now on; an empty hook restores the default,
// which writes the line to standard error. Any thread.
void set_failure_hook(FailureHook hook);

// A cancellation signal bound to one spawned task. Copies abort the same task. A default
// AbortHandle is bound to none.
class AbortHandle {
 public:
  AbortHandle() = default;

  // Cancels the task's current wait and makes its next await throw
  // std::system_error(asio::error::operation_aborted). Does nothing once the task has ended.
  // The task's executor only.
  void abort() const;

 private:
  friend AbortHandle spawn(const asio::any_io_executor&, std::string, asio::awaitable<void>);
  explicit AbortHandle(std::shared_ptr<asio::cancellation_signal> signal)
      : signal_(std::move(signal)) {}

  std::shared_ptr<asio::cancellation_signal> signal_;
};

// Starts `task` on `ex` and returns at once. `name` says which task failed in the log line.
// The result may be dropped; the task runs on.
AbortHandle spawn(const asio::any_io_executor& ex, std::string name, asio::awaitable<void> task);

}  // namespace vq::async

#endif  // VQ_CORE_ASYNC_SPAWN_H_
