// StopSignals: what ends a command that runs until its user stops it. Ctrl+C (SIGINT), and
// SIGTERM and SIGHUP (the terminal closing, a service manager stopping it), are caught from
// the moment the value is made until it goes, and queued until taken; then they act as they
// would without it.
//
// A task of its own takes each signal from Asio as it comes and queues it, so that a loop that
// races the queue's ready() with other sources loses none: a wait on the signal set itself
// that lost such a race would drop a signal it had already taken.
//
// Threads: the io_context's thread only.
#ifndef VQ_CLI_STOP_SIGNALS_H_
#define VQ_CLI_STOP_SIGNALS_H_

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/signal_set.hpp>
#include <memory>
#include <optional>

#include "core/async/unbounded_channel.h"

namespace vq::cli {

class StopSignals {
 public:
  explicit StopSignals(const asio::any_io_executor& executor);
  // Stops catching.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Completes once a signal waits to be taken; takes nothing, so it is safe to lose to `||`.
  asio::awaitable<void> ready() const { return caught_.ready(); }
  // The oldest signal not yet taken, or none. A wait for signals that failed counts as
  // SIGINT, as a failed wait for Ctrl+C counts as Ctrl+C.
  std::optional<int> try_take() { return caught_.try_recv(); }
  // Waits for the next signal and takes it.
  asio::awaitable<int> next();

 private:
  std::shared_ptr<asio::signal_set> set_;  // shared with the task that waits on it
  async::UnboundedChannel<int>::Receiver caught_;
};

// The exit code of a command ended by `signal` other than Ctrl+C: 128 and its number, as the
// shell reports a process the signal ended.
inline int exit_code_of_signal(int signal) { return 128 + signal; }

}  // namespace vq::cli

#endif  // VQ_CLI_STOP_SIGNALS_H_
