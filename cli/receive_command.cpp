// receive: the engine's browser upload server, on until Ctrl+C, with its address, its QR
// code and a line per finished upload.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <csignal>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "cli/backend.h"
#include "cli/commands.h"
#include "cli/qr_code_text.h"
#include "cli/receive_lines.h"
#include "cli/stop_signals.h"
#include "cli/terminal_text.h"

namespace vq::cli {
namespace {

// Asks the engine to stop the server; what it answers changes nothing here.
asio::awaitable<void> stop_server(const Backend& backend, bool cancel_uploads) {
  // With cancel_uploads false, running uploads may finish. With true, they are canceled along with
  // the server.
  api::Request stop{api::Request::WebReceiveStop{cancel_uploads}};
  Result<api::Reply> ignored = co_await backend.request(std::move(stop));
  static_cast<void>(ignored);
}

// Writes the QR code of the first address and the lines around it.
void write_addresses(const Console& console, const api::WebReceiveState& state,
                     const std::string& download_dir) {
  std::string text;
  Result<std::vector<std::string>> qr = qr_code_text(state.urls.front());
  // If the QR code cannot be made, it is left out, and the address and the remaining text are
  // still written.
  if (qr.ok()) {
    for (const std::string& line : *qr) text += line + "\n";
  }
  text += "\nOn the other device, open this address in a web browser:\n\n    " +
          terminal_safe(state.urls.front()) + "\n\n";
  if (state.urls.size() > 1) {
    std::string others;
    for (std::size_t i = 1; i < state.urls.size(); ++i) {
      // Extra addresses are separated by two spaces and kept on a single line.
      if (i > 1) others += "  ";
      others += terminal_safe(state.urls[i]);
    }
    text += "Other addresses of this computer: " + others + "\n";
  }
  text += "Files are saved in " + terminal_safe(download_dir) + ". Press Ctrl+C to stop.\n\n";
  write_out(console, text);
}

}  // namespace

// Watches for stop signals, opens the backend, starts the server, writes its addresses and then
// loops on whichever of a signal or an engine event comes first. It returns 0 after Ctrl+C or
// after the server stops, the signal's exit code for other signals, and 1 when the service is
// lost. Every path that follows a successful open ends with backend.shutdown().
asio::awaitable<Result<int>> run_receive(const CommandContext& context) {
  const Console& console = context.console;
  // Caught before the server starts, so no signal finds it running unwatched.
  StopSignals signals(co_await asio::this_coro::executor);
  Result<OpenedBackend> opened = co_await Backend::open(context, true);
  if (!opened.ok()) co_return opened.status();
  const Backend& backend = opened->backend;

  api::Request start{api::Request::WebReceiveStart{}};
  Result<api::Reply> reply = co_await backend.request(std::move(start));
  Status failed;
  // started is null unless the reply succeeded and holds a WebReceive state.
  const auto* started = reply.ok() ? std::get_if<api::Reply::WebReceive>(&reply->value) : nullptr;
  if (!reply.ok()) {
    failed = reply.status();
  } else if (started == nullptr) {
    failed = Status::error("unexpected reply");
  } else if (started->state.urls.empty()) {
    // The server is running but has no address, so it is stopped again, with uploads canceled,
    // before the error is returned.
    co_await stop_server(backend, true);
    failed = Status::error("this computer isn't connected to a network");
  }
  if (!failed.ok()) {
    // Still stopped: what an engine started here learnt must reach the disk.
    co_await backend.shutdown();
    co_return failed;
  }
  ReceiveLines lines(started->state);
  write_addresses(console, started->state, opened->snapshot.config.download_dir);

  int code = 0;
  bool interrupted_once = false;
  for (;;) {
    using asio::experimental::awaitable_operators::operator||;
    auto signal = signals.ready();
    auto event = opened->events.ready();
    co_await (std::move(signal) || std::move(event));
    // Signals are checked before events, so a pending signal takes priority over a queued event.
    if (std::optional<int> number = signals.try_take()) {
      const std::size_t active = lines.active_count();
      // The first Ctrl+C while uploads are running only stops new uploads; the loop continues
      // until a state reports the server as not running. A second Ctrl+C, SIGTERM, or a Ctrl+C
      // with nothing active stops everything at once.
      if (*number == SIGINT && active != 0 && !interrupted_once) {
        interrupted_once = true;
        write_final(console, std::to_string(active) +
                                 " upload(s) still running; finishing them. Ctrl+C again to "
                                 "stop now.");
        co_await stop_server(backend, false);
        continue;
      }
      co_await stop_server(backend, true);
      // SIGINT keeps code 0. SIGTERM gives whatever exit_code_of_signal returns, and the test
      // expects 128 + SIGTERM.
      if (*number != SIGINT) code = exit_code_of_signal(*number);
      break;
    }
    std::optional<ipc::ClientEvent> item = opened->events.try_recv();
    // A wakeup that finds the queue empty is treated the same as an explicit disconnect.
    if (!item || std::holds_alternative<ipc::Disconnected>(item->value)) {
      write_below_progress(console, "vq: the service went away");
      code = 1;
      break;
    }
    const auto* event_item = std::get_if<api::Event>(&item->value);
    const auto* web =
        event_item ? std::get_if<api::Event::WebReceive>(&event_item->value) : nullptr;
    if (web == nullptr) continue;
    for (const std::string& line : lines.finished_lines(web->state)) write_final(console, line);
    if (std::optional<std::string> progress = lines.progress_line(); progress) {
      // A carriage return followed by the erase-line sequence lets each progress line overwrite
      // the previous one. When nothing is active, the line is only cleared. Nothing is written
      // when standard error is not a terminal.
      if (console.err_is_terminal) write_err(console, "\r\x1b[2K" + *progress);
    } else if (console.err_is_terminal) {
      write_err(console, "\r\x1b[2K");
    }
    // This is how a first Ctrl+C ends: the engine reports not running once the remaining uploads
    // are over.
    if (!web->state.running) break;
  }
  co_await backend.shutdown();
  co_return code;
}

}  // namespace vq::cli
