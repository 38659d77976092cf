/*
 * Builds the device list that clients see from the remembered devices and the session table,
 * orders it, names devices, and publishes it debounced. The online ids are copied out before the
 * store lock is taken, so the two locks are never held together. schedule_peers_event flips
 * node.pending.peers_event. Only the call that finds it false spawns peers_event_task, which
 * sleeps, clears the flag and publishes, so calls made during the wait add no event.
 */
#include "core/node/peers.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/async/race.h"
#include "core/storage/ids.h"
#include "core/storage/unicode.h"

namespace vq::node {

std::vector<api::PeerInfo> list_peers(Node& node) {
  std::unordered_set<std::string> online;
  {
    auto sessions = node.sessions.table.lock();
    for (const auto& [id, session] : *sessions) online.insert(id);
  }
  std::vector<api::PeerInfo> peers;
  {
    auto store = node.store.lock();
    peers.reserve(store->state.peers_seen.size());
    for (const auto& [id, seen] : store->state.peers_seen) {
      // This node's own id may be among the remembered devices; it is left out of the list.
      if (id == node.identity.id) continue;
      api::PeerInfo& p = peers.emplace_back();
      p.id = id;
      p.name = seen.alias.empty() ? seen.name : seen.alias;
      p.device_name = seen.name;
      p.tech = seen.tech;
      p.os = seen.os;
      p.kind = seen.kind;
      p.ver = seen.ver;
      p.host = seen.host;
      p.port = seen.port;
      p.online = online.contains(id);
      p.last_seen = seen.last_seen;
      p.pinned = seen.pinned;
      p.blocked = seen.blocked;
      p.files = seen.files;
    }
  }
  // A stable sort keeps the map's id order among peers that peer_order ranks equal.
  std::stable_sort(peers.begin(), peers.end(), peer_order);
  return peers;
}

bool peer_order(const api::PeerInfo& a, const api::PeerInfo& b) {
  if (a.pinned != b.pinned) return a.pinned;
  // Blocked status is checked before online status, so a blocked device sorts after every
  // unblocked one even while it is online.
  if (a.blocked != b.blocked) return !a.blocked;
  if (a.online != b.online) return a.online;
  // std::string compares bytes as unsigned char: UTF-8 order, a prefix first.
  return storage::to_lower(a.name) < storage::to_lower(b.name);
}

std::string peer_name(Node& node, std::string_view id) {
  {
    auto store = node.store.lock();
    auto it = store->state.peers_seen.find(std::string(id));
    if (it != store->state.peers_seen.end()) {
      return it->second.alias.empty() ? it->second.name : it->second.alias;
    }
  }
  // Used only for an id with no remembered record.
  return storage::fingerprint_of(id);
}

void schedule_peers_event(Node& node) {
  // exchange returns the old value. True means a task is already waiting, and it will publish this
  // change too.
  if (node.pending.peers_event.exchange(true)) return;
  spawn_task(node, "peers event", peers_event_task(node.shared_from_this()));
}

void publish_peers_now(Node& node) { publish_peers(node, list_peers(node)); }

void publish_peers(Node& node, std::vector<api::PeerInfo> peers) {
  std::vector<std::string> online;
  for (const api::PeerInfo& peer : peers) {
    if (peer.online) online.push_back(peer.id);
  }
  node.events.publish(api::Event{api::Event::Peers{std::move(peers)}});
  node.sessions.listed_online.publish(std::move(online));
}

asio::awaitable<void> peers_event_task(std::shared_ptr<Node> node) {
  co_await async::sleep_for(node->options.tuning.peers_event_delay);
  // Cleared before the list is built: a change made while it is built schedules another
  // event instead of being lost.
  node->pending.peers_event.store(false);
  publish_peers_now(*node);
}

}  // namespace vq::node
