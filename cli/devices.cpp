/*
 * Reads the device list through the backend's hello request and polls it until a named device is
 * online or the wait runs out. standalone_grace gives an engine started by this command time to
 * find devices before the list is read.
 */
#include "cli/devices.h"

#include <chrono>
#include <utility>

#include "cli/device_words.h"
#include "core/async/race.h"

namespace vq::cli {

asio::awaitable<std::vector<api::PeerInfo>> fetch_peers(const Backend& backend) {
  api::Request hello{api::Request::Hello{api::Role::kCli}};
  Result<api::Reply> reply = co_await backend.request(std::move(hello));
  // Failures give an empty list, so wait_for_peer keeps polling and only ends with a "no device
  // called" error.
  if (!reply.ok()) co_return std::vector<api::PeerInfo>{};
  auto* snapshot = std::get_if<api::Reply::Snapshot>(&reply->value);
  if (snapshot == nullptr) co_return std::vector<api::PeerInfo>{};
  co_return std::move(snapshot->snapshot.peers);
}

asio::awaitable<Result<api::PeerInfo>> wait_for_peer(const Backend& backend,
                                                     const std::string& word,
                                                     const CommandTuning& tuning) {
  const auto deadline = std::chrono::steady_clock::now() + tuning.peer_wait;
  for (;;) {
    std::vector<api::PeerInfo> peers = co_await fetch_peers(backend);
    Result<const api::PeerInfo*> found = resolve_device(peers, word);
    // A match only counts when it is unique and online; an offline device keeps the loop polling.
    if (found.ok() && (*found)->online) co_return **found;
    // The deadline is checked after each look, so even with a zero peer_wait one fetch happens
    // before the command fails.
    if (std::chrono::steady_clock::now() > deadline) {
      if (!found.ok()) co_return found.status();
      co_return Status::error((*found)->name + " is offline");
    }
    co_await async::sleep_for(tuning.peer_poll);
  }
}

asio::awaitable<void> standalone_grace(const Backend& backend, const CommandTuning& tuning) {
  if (backend.standalone()) co_await async::sleep_for(tuning.standalone_grace);
}

}  // namespace vq::cli
