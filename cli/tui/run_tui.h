// run_tui: `vq` without arguments, the interactive full-screen chat and transfer screen over
// the backend (the service, or an engine in this process).
//
// Start: the backend opens (its error comes back before the terminal is touched), the App is
// built from its snapshot and the everyone conversation opened; then the terminal is taken
// over (terminal.h) and the input thread started (input_reader.h). The loop draws, then waits
// for whichever comes first of a terminal event, a client event, a signal or the end of the
// status message, and handles it (keys.h, client_events.h); a request is awaited inline.
//
// Signals while the screen runs:
//   SIGWINCH                  redraw at the new size
//   SIGTSTP, SIGCONT          the terminal given back while stopped, taken over and redrawn
//   SIGTERM, SIGHUP, SIGINT   the terminal given back at once, the backend shut down, and the
//                             process ended by the same signal; if a request holds the loop up,
//                             it ends that way after kStopGrace without the shutdown
//
// End: the input thread stops, the terminal is given back ("Failed to restore terminal: {}"
// on standard error if that fails), the backend shuts down, and the exit code is 0 after the
// user quit, or 1 after "vq: {}" with the reason (the service stopped). A failed draw comes
// back as the error.
//
// Threads: the io_context's thread, as the one task of run_command.
#ifndef VQ_CLI_TUI_RUN_TUI_H_
#define VQ_CLI_TUI_RUN_TUI_H_

#include <asio/awaitable.hpp>
#include <chrono>

#include "cli/command_context.h"
#include "core/base/result.h"

namespace vq::tui {

// How long the screen waits for its orderly end after SIGTERM, SIGHUP or SIGINT.
inline constexpr std::chrono::seconds kStopGrace{3};

// Runs the screen on standard input and output. Fails with "the interactive screen needs a
// terminal" when they are not one (nothing is started then), the backend's open error, the
// terminal's set-up error, or a draw's error.
asio::awaitable<Result<int>> run_tui(const cli::CommandContext& context);

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_RUN_TUI_H_
