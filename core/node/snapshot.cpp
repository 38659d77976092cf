/*
 * Assembles the client snapshot: the node's identity, port, settings and device list are copied
 * first, then the transfer and offer tables each under its own lock, and last the unread counts
 * are awaited.
 */
#include "core/node/snapshot.h"

#include <utility>

#include "core/node/history.h"
#include "core/node/peers.h"
#include "core/storage/ids.h"

namespace vq::node {

asio::awaitable<api::Snapshot> build_snapshot(std::shared_ptr<Node> node) {
  api::Snapshot s;
  s.device_id = node->identity.id;
  s.fingerprint = storage::fingerprint_of(node->identity.id);
  s.version = std::string(kVersion);
  s.tcp_port = node->tcp_port;
  s.config = config_snapshot(*node);
  s.peers = list_peers(*node);
  {
    // The guard lives only in this block, so the transfers lock is released before the co_await on
    // count_unread below.
    auto transfers = node->transfers.lock();
    s.transfers.reserve(transfers->size());
    for (const auto& [tid, entry] : *transfers) s.transfers.push_back(entry.row);
  }
  {
    auto offers = node->offers.lock();
    s.offers.reserve(offers->size());
    for (const auto& [tid, entry] : *offers) s.offers.push_back(entry.pending_offer);
  }
  s.unread = co_await count_unread(node);
  co_return s;
}

}  // namespace vq::node
