/*
 * Builds the parts of one engine and carries out the actions that involve more than one of them.
 * add_hooks gives the node, before it starts, a shared slot; compose later makes one download
 * folder shared by the transfer wing and the web session, and start_transfers fills that slot.
 * Forgetting or newly blocking a device changes the node first and cuts off its transfers only
 * once that has succeeded. shutdown() aborts sends, stops the node, waits for receives, then
 * releases the node.
 */
#include "core/engine/wings.h"

#include <utility>

#include "core/api/version.h"
#include "core/node/devices.h"
#include "core/node/history.h"
#include "core/node/peers.h"
#include "core/node/unused_peers.h"
#include "core/storage/ids.h"

namespace vq::engine {

transfer::TransfersSlot Wings::add_hooks(node::NodeHooks& hooks) {
  // The slot starts empty, and a weak_ptr holds no ownership, so the hook keeps no transfer wing
  // alive.
  auto slot = std::make_shared<std::weak_ptr<transfer::Transfers>>();
  transfer::add_transfer_hook(hooks, slot);
  return slot;
}

std::shared_ptr<Wings> Wings::compose(std::shared_ptr<node::Node> node,
                                      const transfer::TransfersSlot& slot,
                                      transfer::FreeSpace free_space) {
  auto folder = std::make_shared<transfer::DownloadFolder>(std::move(free_space));
  std::shared_ptr<transfer::Transfers> transfers = transfer::start_transfers(node, folder, slot);
  auto web = std::make_shared<web::WebSession>(node, folder);
  return std::make_shared<Wings>(std::move(node), std::move(folder), std::move(transfers),
                                 std::move(web));
}

Wings::Wings(std::shared_ptr<node::Node> node, std::shared_ptr<transfer::DownloadFolder> folder,
             std::shared_ptr<transfer::Transfers> transfers, std::shared_ptr<web::WebSession> web)
    : node(std::move(node)),
      download_folder(std::move(folder)),
      transfers(std::move(transfers)),
      web(std::move(web)) {}

asio::awaitable<api::Snapshot> Wings::snapshot() {
  api::Snapshot s;
  s.device_id = node->identity.id;
  s.fingerprint = storage::fingerprint_of(node->identity.id);
  s.version = std::string(api::kVersion);
  s.tcp_port = node->tcp_port;
  s.config = node::config_snapshot(*node);
  s.peers = node::list_peers(*node);
  s.transfers = transfers->rows();
  s.offers = transfers->pending_offers();
  s.unread = co_await node::count_unread(node);
  co_return s;
}

Status Wings::forget(const std::string& id) {
  // VQ_TRY returns the node's error at once, leaving the transfers untouched.
  VQ_TRY(node::forget_peer(*node, id));
  transfers->cut_off(id);
  return Status();
}

Result<api::PeerInfo> Wings::update_peer(const std::string& id, const api::PeerPatch& patch) {
  VQ_ASSIGN_OR_RETURN(node::PeerUpdate updated, node::update_peer(*node, id, patch));
  // Only a patch that newly blocks cuts off transfers; other changes leave them running.
  if (updated.newly_blocked) transfers->cut_off(id);
  return std::move(updated.peer);
}

asio::awaitable<std::vector<std::string>> Wings::unused_devices() {
  return node::unused_peer_ids(
      node, [transfers = transfers](const std::string& id) { return transfers->involves(id); });
}

asio::awaitable<std::uint64_t> Wings::forget_unused() {
  std::vector<std::string> ids = co_await unused_devices();
  std::uint64_t forgotten = 0;
  for (const std::string& id : ids) {
    // Devices whose forget fails are skipped and not counted.
    if (forget(id).ok()) ++forgotten;
  }
  co_return forgotten;
}

asio::awaitable<void> Wings::shutdown() {
  // Sends are aborted before the node stops, and receives are awaited before release(), so nothing
  // writes once the node has let go.
  transfers->stop();
  co_await node->stop();
  co_await transfers->receives_ended();
  node->release();
}

}  // namespace vq::engine
