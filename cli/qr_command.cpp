// qr: this device's connect link as a QR code and as text, for the phone app to add it.
#include <asio/this_coro.hpp>
#include <csignal>
#include <string>
#include <utility>
#include <variant>

#include "cli/backend.h"
#include "cli/commands.h"
#include "cli/qr_code_text.h"
#include "cli/stop_signals.h"
#include "cli/terminal_text.h"

namespace vq::cli {

// Watches stop signals from the start, fetches the connect link, prints its QR code and text, and
// in standalone mode waits for a signal before shutting the backend down.
asio::awaitable<Result<int>> run_qr(const CommandContext& context) {
  StopSignals signals(co_await asio::this_coro::executor);
  Result<OpenedBackend> opened = co_await Backend::open(context, true);
  if (!opened.ok()) co_return opened.status();
  const Backend& backend = opened->backend;

  api::Request ask{api::Request::ConnectLink{}};
  Result<api::Reply> reply = co_await backend.request(std::move(ask));
  // A failed request and a reply of another kind end alike: shutdown, then one error.
  const auto* link = reply.ok() ? std::get_if<api::Reply::Link>(&reply->value) : nullptr;
  if (link == nullptr) {
    co_await backend.shutdown();
    co_return Status::error("could not get the connect link");
  }
  Result<std::vector<std::string>> qr = qr_code_text(link->link);
  std::string text;
  // A link too long for a QR code only drops the drawing; the text link still prints and the exit
  // code stays 0.
  if (qr.ok()) {
    for (const std::string& line : *qr) text += line + "\n";
  }
  // The QR code is drawn from the raw link; only the printed copy is made terminal-safe.
  text += "\nScan with the Parcelwick app on your phone, or add this link manually:\n" +
          terminal_safe(link->link) + "\n";
  write_out(context.console, text);

  int code = 0;
  if (backend.standalone()) {
    // The phone reaches this engine only while it runs.
    write_out(context.console,
              "\n(Standalone mode: keep this running until the phone connects; Ctrl+C to "
              "quit.)\n");
    const int number = co_await signals.next();
    // Ctrl+C gives SIGINT and leaves 0; any other stop signal becomes exit_code_of_signal of its
    // number.
    if (number != SIGINT) code = exit_code_of_signal(number);
  }
  co_await backend.shutdown();
  co_return code;
}

}  // namespace vq::cli
