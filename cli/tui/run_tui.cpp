#include "cli/tui/run_tui.h"

#include <signal.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cli/backend.h"
#include "cli/console.h"
#include "cli/term/input_reader.h"
#include "cli/term/terminal.h"
#include "cli/terminal_text.h"
#include "cli/tui/actions.h"
#include "cli/tui/client_events.h"
#include "cli/tui/draw.h"
#include "cli/tui/keys.h"
#include "core/async/notify.h"
#include "core/async/race.h"
#include "core/async/remote_sender.h"
#include "core/async/spawn.h"
#include "core/platform/files.h"

namespace vq::tui {
namespace {

using TerminalEvents = async::UnboundedChannel<term::Event>;

// Ends the process by `signal` as if nobody had caught it.
[[noreturn]] void die_by(int signal) {
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  ::_exit(128 + signal);
}

// The screen while it runs: what run_tui owns besides the App.
class Screen {
 public:
  Screen(cli::OpenedBackend opened, const cli::Console& console)
      : backend_(std::move(opened.backend)),
        client_events_(std::move(opened.events)),
        app_(make_app(opened.snapshot, backend_.standalone())),
        console_(console) {
    effects_.request = [this](api::Request r) { return backend_.request(std::move(r)); };
    effects_.ring_bell = [] { static_cast<void>(::write(STDOUT_FILENO, "\a", 1)); };
    effects_.suspend = [this] {
      if (terminal_) terminal_->suspend();
    };
    effects_.exists = path_exists;
  }

  // Runs the screen from start to end.
  asio::awaitable<Result<int>> run() {
    co_await handle_opening_events(app_, client_events_, effects_);
    // Named before it is awaited, as everything in this file: the g++ 12 co_await
    // workaround (CMakeLists.txt).
    std::string everyone(kEveryone);
    co_await open_conversation(app_, std::move(everyone), effects_);
    if (app_.standalone) {
      set_status(app_, "No background service; running standalone until you quit.");
    }
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    // Caught before the terminal is taken over, so no signal finds it unguarded.
    signals_.emplace(ex, SIGWINCH, SIGTSTP, SIGCONT);
    signals_->add(SIGTERM);
    signals_->add(SIGHUP);
    signals_->add(SIGINT);
    Result<std::unique_ptr<term::Terminal>> terminal =
        term::Terminal::open(STDIN_FILENO, STDOUT_FILENO);
    if (!terminal.ok()) {
      co_await backend_.shutdown();
      co_return terminal.status();
    }
    terminal_ = *std::move(terminal);
    async::spawn(ex, "screen signals", watch_signals());
    async::set_failure_hook([this](std::string_view line) {
      set_status(app_, std::string(line));
      redraw_.notify();
    });

    auto [events, receiver] = TerminalEvents::create();
    async::RemoteSender<term::Event> remote(ex, std::move(events));
    Result<std::unique_ptr<term::InputReader>> reader = term::InputReader::start(
        STDIN_FILENO, [remote](term::Event e) { return remote.send(std::move(e)); },
        term::InputTuning{});
    if (reader.ok()) reader_ = *std::move(reader);  // without it the screen still shows events
    terminal_events_ = std::move(receiver);

    const Status ended = co_await loop();

    reader_.reset();
    async::set_failure_hook(nullptr);
    // Signals act as they would without the screen again: Ctrl+C during the shutdown below
    // ends the process, with the terminal already given back.
    signals_->cancel();
    signals_.reset();
    if (Status restored = terminal_->restore(); !restored.ok()) {
      // Written as it can be: the exit goes on whatever becomes of the line.
      const std::string line =
          "Failed to restore terminal: " + cli::terminal_safe(restored.to_string()) + "\n";
      static_cast<void>(platform::write_all(STDERR_FILENO, line));
    }
    co_await backend_.shutdown();
    if (stop_signal_) die_by(*stop_signal_);
    if (!ended.ok()) co_return ended;
    if (app_.quit && !app_.quit->empty()) {
      cli::write_err(console_, "vq: " + cli::terminal_safe(*app_.quit) + "\n");
      co_return 1;
    }
    co_return 0;
  }

 private:
  enum class Source { kTerminal, kClient, kStatus };

  // Draw, wait, handle, until quit, a stop signal or a failed draw.
  asio::awaitable<Status> loop() {
    Source first = Source::kTerminal;
    while (!app_.quit && !stop_signal_) {
      if (Status drawn = draw(); !drawn.ok()) co_return drawn;
      // Each pass starts looking at the next source, so none starves the others.
      first = static_cast<Source>((static_cast<int>(first) + 1) % 3);
      co_await handle_next(first);
    }
    co_return Status{};
  }

  Status draw() {
    Result<term::Size> size = terminal_->size();
    if (!size.ok()) return size.status();
    term::CellBuffer frame = draw_ui(app_, size->width, size->height, std::time(nullptr));
    return terminal_->draw(std::move(frame));
  }

  Clock::time_point deadline() const {
    return app_.status ? app_.status->since + kStatusLife : Clock::now() + std::chrono::hours(1);
  }

  // Handles one thing that is ready, starting with `first`; waits when nothing is.
  asio::awaitable<void> handle_next(Source first) {
    for (;;) {
      for (int k = 0; k < 3; ++k) {
        switch (static_cast<Source>((static_cast<int>(first) + k) % 3)) {
          case Source::kTerminal:
            if (std::optional<term::Event> e = terminal_events_.try_recv()) {
              co_await handle_terminal_event(app_, std::move(*e), effects_);
              co_return;
            }
            break;
          case Source::kClient:
            if (std::optional<ipc::ClientEvent> e = client_events_.try_recv()) {
              co_await handle_client_event(app_, std::move(*e), effects_);
              co_return;
            }
            if (client_events_.closed()) {
              app_.quit = std::string(kServiceStopped);
              co_return;
            }
            break;
          case Source::kStatus:
            if (app_.status && Clock::now() >= deadline()) {
              app_.status.reset();
              co_return;
            }
            break;
        }
      }
      const bool redraw = co_await wait_for_any();
      if (redraw) co_return;
    }
  }

  // Waits until a source may be ready; true when the wake was a request to redraw.
  asio::awaitable<bool> wait_for_any() {
    using asio::experimental::awaitable_operators::operator||;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline());
    if (terminal_events_.closed()) {
      auto woken = co_await (client_events_.ready() || redraw_.wait() ||
                             timer.async_wait(asio::use_awaitable));
      co_return woken.index() == 1;
    }
    auto woken = co_await (terminal_events_.ready() || client_events_.ready() || redraw_.wait() ||
                           timer.async_wait(asio::use_awaitable));
    co_return woken.index() == 2;
  }

  asio::awaitable<void> watch_signals() {
    while (signals_) {  // gone once the screen ends
      auto [error, number] =
          co_await signals_->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
      if (error) co_return;
      switch (number) {
        case SIGWINCH:
          break;
        case SIGTSTP:
          terminal_->suspend();
          break;
        case SIGCONT:
          terminal_->resume();
          break;
        default:  // SIGTERM, SIGHUP, SIGINT
          stop_signal_ = number;
          static_cast<void>(terminal_->restore());
          redraw_.notify();
          co_await async::sleep_for(kStopGrace);
          die_by(number);
      }
      redraw_.notify();
    }
  }

  cli::Backend backend_;
  ipc::ClientEventChannel::Receiver client_events_;
  App app_;
  const cli::Console& console_;
  Effects effects_;
  std::unique_ptr<term::Terminal> terminal_;
  std::unique_ptr<term::InputReader> reader_;
  TerminalEvents::Receiver terminal_events_;
  std::optional<asio::signal_set> signals_;
  async::Notify redraw_;  // a signal or a background failure asks for a new frame
  std::optional<int> stop_signal_;
};

}  // namespace

asio::awaitable<Result<int>> run_tui(const cli::CommandContext& context) {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1) {
    co_return Status::error("the interactive screen needs a terminal");
  }
  Result<cli::OpenedBackend> opened = co_await cli::Backend::open(context, true);
  if (!opened.ok()) co_return opened.status();
  Screen screen(*std::move(opened), context.console);
  co_return co_await screen.run();
}

}  // namespace vq::tui
