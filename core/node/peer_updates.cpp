#include "core/node/peer_updates.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "core/async/race.h"
#include "core/node/admission.h"
#include "core/node/configured_addresses.h"
#include "core/node/dial.h"
#include "core/node/ids.h"
#include "core/node/new_devices.h"
#include "core/node/peers.h"
#include "core/node/sockets.h"
#include "core/node/standing.h"
#include "core/node/state_save.h"
#include "core/platform/utf8.h"
#include "core/storage/ids.h"
#include "core/storage/unicode.h"

namespace vq::node {
namespace {

// The first `chars` characters; bytes that are not UTF-8 (which no sound peer sends) are
// replaced first, so the cut falls between characters and the state file stays readable.
std::string cut_text(const std::string& text, std::size_t chars) {
  std::string out = platform::utf8_lossy(text);
  out.resize(storage::prefix_bytes(out, chars));
  return out;
}

// Notes where device `s.id` was seen. False, noting nothing, when the table is full of fresh
// entries and holds no entry of this device.
bool note_sighting(Node& node, const Sighting& s) {
  auto discovered = node.discovery.discovered.lock();
  auto it = discovered->find(s.id);
  if (it == discovered->end()) {
    if (discovered->size() >= kMaxDiscovered) {
      auto stale = std::find_if(discovered->begin(), discovered->end(), [&](const auto& entry) {
        return !is_fresh(entry.second, node.options.tuning);
      });
      if (stale == discovered->end()) return false;
      discovered->erase(stale);
    }
    it = discovered->emplace(s.id, Discovered{}).first;
  }
  Discovered& d = it->second;
  d.addr = s.addr;
  d.port = s.port;
  if (s.via_mdns) {
    d.via_mdns = true;
  } else {
    d.seen_at = std::chrono::steady_clock::now();
  }
  return true;
}

// What a sighting may change of the remembered devices. Anyone on the network can announce
// any id and any name, so a device met for the first time is remembered as it announced
// itself (until its first greeting says otherwise), as a sighting (standing.h), while one
// already remembered only has its last-seen time stamped: its names, kind and address are its
// greetings' to say.
void remember_sighting(Node& node, Sighting& s) {
  bool known = false;
  {
    auto store = node.store.lock();
    auto& peers = store->state.peers_seen;
    auto it = peers.find(s.id);
    known = it != peers.end();
    if (known) it->second.last_seen = now_ms();
  }
  if (known) {
    schedule_state_save(node);
    return;
  }
  PeerReport report;
  report.name = std::move(s.name);
  report.tech = std::move(s.tech);
  report.os = std::move(s.os);
  report.ver = std::move(s.ver);
  report.kind = s.dev;
  report.host = ip_text(s.addr);
  report.port = s.port;
  if (refresh_seen_peer(node, s.id, std::move(report), Standing::kSighting))
    note_sighting(node, s.id);
}

// Notes that device `id` greeted us from `addr` just now.
void note_greeting(Node& node, const std::string& id, const asio::ip::address& addr) {
  auto greetings = node.last_greetings.lock();
  if (!greetings->contains(id) && greetings->size() >= kMaxGreetingsKept) {
    greetings->erase(
        std::min_element(greetings->begin(), greetings->end(),
                         [](const auto& a, const auto& b) { return a.second.at < b.second.at; }));
  }
  (*greetings)[id] = Greeting{addr, std::chrono::steady_clock::now()};
}

// Where an authenticated connection places device `id`: the address of its live session,
// else that of its last greeting in this run, when that is younger than `within` (when
// given).
std::optional<asio::ip::address> proven_address(Node& node, const std::string& id,
                                                std::optional<milliseconds> within) {
  {
    auto sessions = node.sessions.table.lock();
    auto it = sessions->find(id);
    if (it != sessions->end()) return it->second.address;
  }
  auto greetings = node.last_greetings.lock();
  auto it = greetings->find(id);
  if (it == greetings->end()) return std::nullopt;
  if (within && std::chrono::steady_clock::now() - it->second.at >= *within) return std::nullopt;
  return it->second.addr;
}

void on_seen(Node& node, Sighting s) {
  if (s.id == node.identity.id) return;
  // A sighting carries no key: it never moves a device an authenticated connection places
  // elsewhere, or every reconnect would go to whoever forged it.
  std::optional<asio::ip::address> proven =
      proven_address(node, s.id, node.options.tuning.greeting_hold);
  if (proven && *proven != s.addr) return;
  // A source address is anyone's to forge: a device that is not saved is taken
  // only from an address this computer reaches directly, on the link the sighting came by, or
  // from one the user named to reach devices on other subnets, so that no packet sends this
  // engine to dial another network the user did not name.
  if (!s.on_link && !is_saved(node, s.id) &&
      !is_configured_address(node.store.lock()->config, s.addr)) {
    return;
  }
  if (!note_sighting(node, s)) return;
  remember_sighting(node, s);
  ensure_connected(node, s.id);
}

// A goodbye carries no key either: heeded only from where the device proved to be, it forgets
// the discovered address and leaves the session to end by its own bye.
void on_bye(Node& node, const std::string& id, const asio::ip::address& from) {
  std::optional<asio::ip::address> proven = proven_address(node, id, std::nullopt);
  auto discovered = node.discovery.discovered.lock();
  auto it = discovered->find(id);
  if (it != discovered->end() && proven.value_or(it->second.addr) == from) discovered->erase(it);
}

void on_lost(Node& node, const std::string& id) {
  auto discovered = node.discovery.discovered.lock();
  auto it = discovered->find(id);
  if (it == discovered->end()) return;
  it->second.via_mdns = false;
  if (!is_fresh(it->second, node.options.tuning)) discovered->erase(it);
}

}  // namespace

bool refresh_seen_peer(Node& node, const std::string& id, PeerReport report, Standing made_as) {
  bool changed = false;
  bool became = false;
  {
    auto store = node.store.lock();
    auto it = store->state.peers_seen.find(id);
    if (it == store->state.peers_seen.end()) {
      if (made_as == Standing::kUnknown) return false;
      it = store->state.peers_seen.emplace(id, storage::SeenPeer{}).first;
      it->second.name = storage::fingerprint_of(id);
      it->second.standing = made_as;
      became = true;
    } else if (it->second.standing == Standing::kSighting && made_as == Standing::kNew) {
      it->second.standing = Standing::kNew;
      became = true;
    }
    storage::SeenPeer& peer = it->second;
    storage::SeenPeer before = peer;
    peer.name = cut_text(report.name, kMaxPeerNameChars);
    peer.tech = cut_text(report.tech, kMaxPeerWordChars);
    if (report.os) peer.os = cut_text(*report.os, kMaxPeerWordChars);
    if (report.ver) peer.ver = cut_text(*report.ver, kMaxPeerWordChars);
    if (report.kind) peer.kind = *report.kind;
    if (report.host) peer.host = std::move(*report.host);
    if (report.port) peer.port = *report.port;
    peer.last_seen = now_ms();
    changed = became || peer.name != before.name || peer.tech != before.tech ||
              peer.host != before.host || peer.port != before.port || peer.kind != before.kind;
  }
  schedule_state_save(node);
  if (changed) schedule_peers_event(node);
  return became;
}

bool remember_peer(Node& node, const std::string& id, const wire::Hello& hello,
                   const asio::ip::address& address, bool must) {
  std::string host = ip_text(address);
  if (!admit_greeting(node, id, host, must)) return false;
  PeerReport report;
  report.name = hello.name;
  report.tech = hello.tech;
  report.os = hello.os;
  report.ver = hello.ver;
  report.kind = hello.dev;
  report.host = std::move(host);
  if (hello.port != 0) report.port = hello.port;
  note_greeting(node, id, address);
  if (refresh_seen_peer(node, id, std::move(report), Standing::kNew)) note_new_device(node, id);
  return true;
}

void apply_discovery_event(Node& node, DiscoveryEvent event) {
  if (auto* seen = std::get_if<DiscoveryEvent::Seen>(&event.value)) {
    on_seen(node, std::move(seen->sighting));
  } else if (auto* bye = std::get_if<DiscoveryEvent::Bye>(&event.value)) {
    on_bye(node, bye->id, bye->addr);
  } else if (auto* lost = std::get_if<DiscoveryEvent::Lost>(&event.value)) {
    on_lost(node, lost->id);
  }
}

asio::awaitable<void> peer_update_loop(std::shared_ptr<Node> node,
                                       DiscoveryEvents::Receiver events) {
  for (;;) {
    std::optional<std::optional<DiscoveryEvent>> next =
        co_await async::until_cancelled(node->shutdown_token, events.recv());
    if (!next || !*next) co_return;
    apply_discovery_event(*node, std::move(**next));
  }
}

}  // namespace vq::node
