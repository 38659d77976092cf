// send: files and folders to one device, followed until the transfer ends.
#include <utility>
#include <variant>

#include "cli/absolute_path.h"
#include "cli/backend.h"
#include "cli/commands.h"
#include "cli/devices.h"
#include "cli/follow_transfer.h"

namespace vq::cli {
namespace {

struct StartedSend {
  std::string tid;
  std::string device_name;
};

// Finds the device, makes the paths absolute and asks for the transfer; stops at the first
// failure.
asio::awaitable<Result<StartedSend>> start_send(const Backend& backend, std::string device,
                                                std::vector<std::string> words,
                                                const CommandTuning& tuning) {
  Result<api::PeerInfo> peer = co_await wait_for_peer(backend, device, tuning);
  if (!peer.ok()) co_return peer.status();
  api::Request::SendFiles files{peer->id, {}};
  for (const std::string& word : words) {
    Result<std::string> path = absolute_path_arg(word);
    if (!path.ok()) co_return path.status();
    files.paths.push_back(std::move(*path));
  }
  api::Request request{std::move(files)};  // named: see run_say
  Result<api::Reply> reply = co_await backend.request(std::move(request));
  if (!reply.ok()) co_return reply.status();
  auto* transfer = std::get_if<api::Reply::Transfer>(&reply->value);
  if (transfer == nullptr) co_return Status::error("unexpected reply");
  co_return StartedSend{std::move(transfer->tid), std::move(peer->name)};
}

}  // namespace

asio::awaitable<Result<int>> run_send(const CommandContext& context, std::string device,
                                      std::vector<std::string> paths) {
  Result<OpenedBackend> opened = co_await Backend::open(context, true);
  if (!opened.ok()) co_return opened.status();
  const Backend& backend = opened->backend;

  Result<StartedSend> started =
      co_await start_send(backend, std::move(device), std::move(paths), context.tuning);
  if (!started.ok()) {
    // Still stopped: what an engine started here learnt must reach the disk.
    co_await backend.shutdown();
    co_return started.status();
  }
  int code =
      co_await follow_transfer(opened->events, started->tid, started->device_name, context.console);
  co_await backend.shutdown();
  co_return code;
}

}  // namespace vq::cli
