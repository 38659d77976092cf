/*
 * Adds a peer from a link by parsing it, dialling its addresses in order until one opens a
 * session, saving that address and port as a peer, and returning the peer whose id the link names
 * from the node's peer list.
 */
#include "ipc/dispatch/add_from_link.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/node/connect_link.h"
#include "core/node/devices.h"
#include "core/node/dial.h"
#include "core/node/peers.h"
#include "core/node/sockets.h"

namespace vq::dispatch {

asio::awaitable<Result<ipc::PeerInfo>> add_from_link(std::shared_ptr<node::Node> node,
                                                     std::string link) {
  Result<node::AddLink> parsed = node::parse_add_link(link);
  if (!parsed.ok()) co_return parsed.status();

  // With no addresses this error is returned; otherwise it is replaced by each failed dial, so the
  // last failure is what the caller sees.
  Status last = Status::error("the link has no addresses");
  std::optional<asio::ip::address> answered;
  for (const asio::ip::address& address : parsed->addresses) {
    // The first address that answers ends the loop, and later addresses are never dialled.
    Status dialled = co_await node::connect_session(node, {address, parsed->port}, parsed->id);
    if (dialled.ok()) {
      answered = address;
      break;
    }
    last = std::move(dialled);
  }
  if (!answered) co_return last;

  // The session is up whatever the settings say; an address they refuse (IPv6) is only not
  // redialled after a restart.
  static_cast<void>(
      node::add_peer(*node, node::ip_text(*answered) + ":" + std::to_string(parsed->port)));

  std::vector<ipc::PeerInfo> peers = node::list_peers(*node);
  auto found = std::find_if(peers.begin(), peers.end(),
                            [&](const ipc::PeerInfo& p) { return p.id == parsed->id; });
  // The session may already be gone by the time the list is read.
  if (found == peers.end()) co_return Status::error("connected, but lost it");
  co_return std::move(*found);
}

}  // namespace vq::dispatch
