// vq service start|stop|status|install|uninstall.
#include <sys/wait.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "cli/autostart.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/run_command.h"
#include "cli/service_exe.h"
#include "cli/terminal_text.h"
#include "core/async/race.h"
#include "core/platform/dirs.h"
#include "core/platform/files.h"
#include "ipc/service_client.h"

namespace vq::cli {
namespace {

// Asks the service to quit and waits for its answer, whatever it is: a reply, an error or the
// end of the link all mean it is on its way out.
asio::awaitable<void> ask_to_quit(const ipc::ServiceConnection& connection) {
  Result<api::Reply> ignored =
      co_await ipc::service_request(connection.client, api::Request{api::Request::Quit{}});
  (void)ignored;
}

// The names come from config.json, which anything may have written: they pass the filter of
// every other device's name.
std::string status_line(const api::Snapshot& s) {
  std::size_t online = 0;
  for (const api::PeerInfo& peer : s.peers) online += peer.online ? 1 : 0;
  return "running: " + terminal_safe(s.config.display_name) + " (" +
         terminal_safe(s.config.technical_name) + ") · id " + s.fingerprint + " · TCP " +
         std::to_string(s.tcp_port) + " · " + std::to_string(online) + " online\n";
}

// Writes the notices the service gave as it greeted this link, a line each on standard
// error as vq writes the notices of its own engine: what its start went through, such as
// settings set aside, which nobody would hear of otherwise.
void tell_notices(const Console& console, ipc::ServiceConnection& connection) {
  while (std::optional<ipc::ClientEvent> item = connection.events.try_recv()) {
    const auto* event = std::get_if<api::Event>(&item->value);
    const auto* log = event != nullptr ? std::get_if<api::Event::Log>(&event->value) : nullptr;
    if (log != nullptr) write_notice(console, log->message);
  }
}

// Starts the service and waits until it answers or ends: a service that could not start (its
// data directory held by another engine, say) ends at once and is not reported as started, and
// a command right after "started" finds it answering. One that does neither is given up on
// after a minute. Returns the link to the answering service.
asio::awaitable<Result<ipc::ServiceConnection>> start_and_wait(const CommandContext& context) {
  Result<pid_t> started = start_service();
  if (!started.ok()) co_return started.status();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    Result<ipc::ServiceConnection> connected =
        co_await ipc::connect_service(platform::default_data_dir(), api::Role::kCli);
    if (connected.ok()) co_return connected;
    int ignored = 0;
    bool ended = ::waitpid(*started, &ignored, WNOHANG) == *started;
    if (ended || std::chrono::steady_clock::now() >= give_up) {
      co_return Status::error("parcelwick-service was started but is not answering");
    }
    co_await async::sleep_for(context.tuning.service_retry_pause);
  }
}

}  // namespace

asio::awaitable<Result<int>> run_service_command(const CommandContext& context,
                                                 std::string sub_word) {
  const Console& console = context.console;
  // The service is tried before the word is judged, so an unknown word costs the same.
  Result<ipc::ServiceConnection> connected =
      co_await ipc::connect_service(platform::default_data_dir(), api::Role::kCli);
  std::optional<ipc::ServiceConnection> running;
  if (connected.ok()) running = *std::move(connected);

  if (sub_word == "stop") {
    if (!running) {
      write_out(console, "not running\n");
      co_return 0;
    }
    co_await ask_to_quit(*running);
    write_out(console, "stopped\n");
    co_return 0;
  }
  if (sub_word == "start") {
    if (running) {
      write_out(console, "already running\n");
      tell_notices(console, *running);
      co_return 0;
    }
    Result<ipc::ServiceConnection> started = co_await start_and_wait(context);
    if (!started.ok()) co_return started.status();
    write_out(console, "started\n");
    tell_notices(console, *started);
    co_return 0;
  }
  if (sub_word == "status") {
    write_out(console, running ? status_line(running->snapshot) : std::string("not running\n"));
    if (running) tell_notices(console, *running);
    write_out(console,
              std::string("start at login: ") + (autostart_enabled() ? "yes" : "no") + "\n");
    co_return 0;
  }
  if (sub_word == "install") {
    std::optional<std::filesystem::path> service = find_service_exe();
    if (!service) co_return Status::error(std::string(kServiceNotFound));
    Status set = set_autostart(true, *service);
    if (!set.ok()) co_return set;
    if (!running) {
      Result<ipc::ServiceConnection> started = co_await start_and_wait(context);
      if (!started.ok()) co_return started.status();
      running = *std::move(started);
    }
    write_out(console, "Parcelwick now starts at login (" + platform::path_text(*service) + ")\n");
    tell_notices(console, *running);
    co_return 0;
  }
  if (sub_word == "uninstall") {
    Status set = set_autostart(false, {});
    if (!set.ok()) co_return set;
    if (running) co_await ask_to_quit(*running);
    write_out(console, "Parcelwick no longer starts at login\n");
    co_return 0;
  }
  write_err(console, std::string(usage_text()) + "\n");
  co_return kUsageCode;
}

}  // namespace vq::cli
