/*
 * Dials each address of a parsed connect link in order until a session opens, then keeps the
 * answering address as a manual peer and returns the device as the peer list shows it.
 */
#include "core/node/add_from_link.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/node/connect_link.h"
#include "core/node/devices.h"
#include "core/node/dial.h"
#include "core/node/peers.h"
#include "core/node/sockets.h"

namespace vq::node {

asio::awaitable<Result<api::PeerInfo>> add_from_link(std::shared_ptr<Node> node, std::string link) {
  Result<AddLink> parsed = parse_add_link(link);
  if (!parsed.ok()) co_return parsed.status();

  // This is the result for a link with no addresses; each failed dial replaces it, so the last
  // dial's error is what returns.
  Status last = Status::error("the link has no addresses");
  std::optional<asio::ip::address> answered;
  for (const asio::ip::address& address : parsed->addresses) {
    Status dialled = co_await connect_session(node, {address, parsed->port}, parsed->id);
    if (dialled.ok()) {
      answered = address;
      break;
    }
    last = std::move(dialled);
  }
  if (!answered) co_return last;

  // The session is up whatever the settings say; an address they refuse (IPv6) is only not
  // redialled after a restart.
  static_cast<void>(add_peer(*node, ip_text(*answered) + ":" + std::to_string(parsed->port)));

  // The device is found by the link's id in a fresh list, so the result matches what the peer list
  // reports.
  std::vector<api::PeerInfo> peers = list_peers(*node);
  auto found = std::find_if(peers.begin(), peers.end(),
                            [&](const api::PeerInfo& p) { return p.id == parsed->id; });
  if (found == peers.end()) co_return Status::error("connected, but lost it");
  co_return std::move(*found);
}

}  // namespace vq::node
