// vq update [--check]: the service checks for a newer version and, unless only a check was
// asked for, installs it while this command shows the progress it pushes.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/backend.h"
#include "cli/commands.h"
#include "cli/terminal_text.h"
#include "core/api/version.h"

namespace vq::cli {
namespace {

constexpr std::string_view kServiceWentAway = "the Parcelwick service went away";

// The next update status of the channel; nothing once the link has ended. Events and window
// requests are passed over.
asio::awaitable<std::optional<api::UpdateStatus>> next_status(
    ipc::ClientEventChannel::Receiver& events) {
  for (;;) {
    std::optional<ipc::ClientEvent> item = co_await events.recv();
    if (!item || std::holds_alternative<ipc::Disconnected>(item->value)) co_return std::nullopt;
    if (auto* status = std::get_if<api::UpdateStatus>(&item->value)) co_return std::move(*status);
  }
}

// Each line of `notes` as "  {line}\n": lines end at line feeds, a carriage return before one
// goes with it, and a final line feed starts no further line. The notes come from the feed, so
// each line is made terminal-safe.
std::string notes_lines(std::string_view notes) {
  std::string out;
  while (!notes.empty()) {
    std::size_t end = notes.find('\n');
    std::string_view line = notes.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out += "  " + terminal_safe(line) + "\n";
    notes.remove_prefix(end == std::string_view::npos ? notes.size() : end + 1);
  }
  return out;
}

}  // namespace

asio::awaitable<Result<int>> run_update(const CommandContext& context, bool check_only) {
  const Console& console = context.console;
  Result<OpenedBackend> opened = co_await Backend::open(context, false);
  if (!opened.ok()) co_return opened.status();
  if (opened->snapshot.update.installing) {
    write_out(console, "An update is already being installed.\n");
    co_return 0;
  }
  const Backend& backend = opened->backend;
  Result<api::Reply> checking =
      co_await backend.request(api::Request{api::Request::CheckForUpdate{}});
  if (!checking.ok()) co_return checking.status();

  std::optional<api::UpdateStatus> decided;
  do {
    decided = co_await next_status(opened->events);
    if (!decided) co_return Status::error(std::string(kServiceWentAway));
  } while (decided->checking);

  const std::string running(api::kVersion);
  if (!decided->available) {
    if (decided->error) {
      write_err(console, "vq: " + terminal_safe(*decided->error) + "\n");
      co_return 1;
    }
    write_out(console, "Parcelwick " + running + " is up to date.\n");
    co_return 0;
  }
  // The offer's texts come from the update feed: none reaches the terminal as it stands.
  const api::UpdateInfo offer = *decided->available;
  const std::string version = terminal_safe(offer.version);
  write_out(console, "Parcelwick " + version + " is available (you have " + running + ").\n" +
                         notes_lines(offer.notes));
  if (offer.manual) {
    write_out(console, terminal_safe(*offer.manual) + "\n" + terminal_safe(offer.page) + "\n");
    co_return 0;
  }
  if (check_only) {
    write_out(console, "Run `vq update` to install it.\n");
    co_return 0;
  }

  Result<api::Reply> installing =
      co_await backend.request(api::Request{api::Request::InstallUpdate{}});
  if (!installing.ok()) co_return installing.status();
  // The end of the link after install_update is the service restarting from the new version.
  while (std::optional<api::UpdateStatus> status = co_await next_status(opened->events)) {
    if (status->downloaded) {
      std::uint64_t size = offer.size == 0 ? 1 : offer.size;
      write_err(console,
                "\rDownloading… " + std::to_string(*status->downloaded * 100 / size) + "%");
    } else if (status->installing) {
      write_err(console, "\rInstalling…       \n");
    } else if (status->error) {
      write_err(console, "\n");
      co_return Status::error(*status->error);  // made terminal-safe with the error line
    }
  }
  write_out(console, "Updated to Parcelwick " + version + ".\n");
  co_return 0;
}

}  // namespace vq::cli
