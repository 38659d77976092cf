/*
 * Starts detached tasks and logs their failures. spawn() gives each task its own cancellation
 * signal, binds it to the completion handler's slot, and returns it in an AbortHandle. A task that
 * ends with an exception reaches report(), which skips cancellations and sends one line to the
 * current hook or to standard error. The hook is process-wide and read under hook_mutex.
 */
#include "core/async/spawn.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

#include "core/async/exception_text.h"

namespace vq::async {

namespace {

std::mutex hook_mutex;
FailureHook hook;  // guarded by hook_mutex; empty means standard error

void write_to_stderr(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
}

void report(const std::string& name, const std::exception_ptr& failure) {
  if (detail::is_cancellation(failure)) return;
  std::string line = "task " + name + " failed: " + detail::exception_text(failure);
  FailureHook current;
  {
    std::lock_guard lock(hook_mutex);
    // The hook is copied under the lock and called outside it, so a hook that itself calls
    // set_failure_hook() does not deadlock.
    current = hook;
  }
  if (current) {
    current(line);
  } else {
    write_to_stderr(line);
  }
}

}  // namespace

void set_failure_hook(FailureHook new_hook) {
  std::lock_guard lock(hook_mutex);
  hook = std::move(new_hook);
}

void AbortHandle::abort() const {
  if (signal_ != nullptr) signal_->emit(asio::cancellation_type::terminal);
}

AbortHandle spawn(const asio::any_io_executor& ex, std::string name, asio::awaitable<void> task) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  // The handler keeps the signal alive: the task's cancellation state lives in its slot.
  auto done = [name = std::move(name), signal](std::exception_ptr failure) {
    if (failure) report(name, failure);
  };
  asio::co_spawn(ex, std::move(task),
                 asio::bind_cancellation_slot(signal->slot(), std::move(done)));
  return AbortHandle(std::move(signal));
}

}  // namespace vq::async
