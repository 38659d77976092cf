// The device list as clients see it, how a device is named, and the peers event.
//
// The list holds one PeerInfo per remembered device (never this device itself), online while
// the device has a chat session, in display order: pinned first, then unblocked before
// blocked, online before offline, then by lower-cased name. Connections, sessions and
// discovery change the devices in bursts, so their changes are published debounced: the
// first change starts a task that publishes the whole list peers_event_delay later, and
// changes meanwhile ride along.
#ifndef VQ_CORE_NODE_PEERS_H_
#define VQ_CORE_NODE_PEERS_H_

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/peer_info.h"
#include "core/node/node.h"

namespace vq::node {

// The device list, sorted by peer_order. Takes the sessions lock, then the store lock, one
// after the other; the caller holds neither.
std::vector<api::PeerInfo> list_peers(Node& node);

// Whether `a` is shown before `b`.
bool peer_order(const api::PeerInfo& a, const api::PeerInfo& b);

// How messages and records name device `id`: its alias, else its remembered name, else (for
// a device that is not remembered) its fingerprint. Takes the store lock.
std::string peer_name(Node& node, std::string_view id);

// Asks for one peers event peers_event_delay from now. Never waits, never fails.
void schedule_peers_event(Node& node);

// Publishes the peers event with the list of this moment, not debounced.
void publish_peers_now(Node& node);

// Publishes `peers`, the device list, as the peers event, and the ids of those online on
// `sessions.listed_online`.
void publish_peers(Node& node, std::vector<api::PeerInfo> peers);

// The task that schedule_peers_event starts.
asio::awaitable<void> peers_event_task(std::shared_ptr<Node> node);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_PEERS_H_
