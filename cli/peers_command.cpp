// peers and peers --remove-unused.
#include <utility>
#include <variant>
#include <vector>

#include "cli/backend.h"
#include "cli/commands.h"
#include "cli/devices.h"
#include "cli/peer_row.h"

namespace vq::cli {

// Opens a backend, awaits standalone_grace with the context's tuning before fetching, prints one
// row per peer, then shuts the backend down and returns 0.
asio::awaitable<Result<int>> run_peers(const CommandContext& context) {
  Result<OpenedBackend> opened = co_await Backend::open(context, true);
  // A failed open returns its status at once, with no backend to shut down.
  if (!opened.ok()) co_return opened.status();
  const Backend& backend = opened->backend;
  co_await standalone_grace(backend, context.tuning);
  std::vector<api::PeerInfo> peers = co_await fetch_peers(backend);
  // An empty list is still a success: the hint stands in for the rows and the exit code stays 0.
  if (peers.empty()) {
    write_out(context.console,
              "No devices found yet. Is the other device on the same network, with Parcelwick "
              "open?\n");
  }
  for (const api::PeerInfo& peer : peers) write_out(context.console, peer_row(peer));
  co_await backend.shutdown();
  co_return 0;
}

asio::awaitable<Result<int>> run_remove_unused(const CommandContext& context) {
  Result<OpenedBackend> opened = co_await Backend::open(context, true);
  if (!opened.ok()) co_return opened.status();
  const Backend& backend = opened->backend;
  api::Request forget{api::Request::ForgetUnusedPeers{false}};
  Result<api::Reply> reply = co_await backend.request(std::move(forget));
  // Shutdown comes before the reply is checked, so a failed request still closes the backend
  // before its status is returned.
  co_await backend.shutdown();
  if (!reply.ok()) co_return reply.status();
  // Only a count reply prints anything; exactly 1 reads "Removed 1 unused device.", while 3 reads
  // "Removed 3 unused devices.".
  if (const auto* count = std::get_if<api::Reply::Count>(&reply->value)) {
    write_out(context.console,
              count->count == 1 ? std::string("Removed 1 unused device.\n")
                                : "Removed " + std::to_string(count->count) + " unused devices.\n");
  }
  co_return 0;
}

}  // namespace vq::cli
