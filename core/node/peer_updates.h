// Device updates: the discovered addresses, and the remembered devices refreshed from
// discovery's sightings and from every greeting.
//
// `discovered` holds where a device can be reached right now, as discovery last reported it;
// the remembered devices (SeenPeer in the State) hold what each device last said about itself,
// across restarts. A refresh stamps the device's last-seen time and schedules a state save;
// it schedules a peers event only when what the list shows changed (name, tech, host, port or
// kind).
#ifndef VQ_CORE_NODE_PEER_UPDATES_H_
#define VQ_CORE_NODE_PEER_UPDATES_H_

#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/node/discovery.h"
#include "core/node/node.h"
#include "core/storage/state.h"
#include "core/wire/hello.h"

namespace vq::node {

// Names a device announces are kept to this many characters.
inline constexpr std::size_t kMaxPeerNameChars = 48;
// Its technical name, operating-system word and version are kept to this many: a sound
// device sends at most 32, 7 and 13, and a hostile one must not grow "state.json" (rewritten
// on every save) by megabytes.
inline constexpr std::size_t kMaxPeerWordChars = 64;
// The discovered addresses kept at once. A sighting of another device when the table is full
// takes the place of an entry that is no longer fresh, or is dropped: a flood of forged
// sightings must not grow the table without end.
inline constexpr std::size_t kMaxDiscovered = 1024;
// The devices whose last greeting is kept; a greeting of another device when this many are
// kept takes the place of the one noted longest ago. As many as the discovered addresses.
inline constexpr std::size_t kMaxGreetingsKept = 1024;

// What one report (a sighting, a greeting, an info frame) says about a device. The name is
// taken as given and cut to kMaxPeerNameChars, the other texts to kMaxPeerWordChars; fields
// left empty keep what is remembered.
struct PeerReport {
  std::string name;
  std::string tech;
  std::optional<std::string> os;
  std::optional<std::string> ver;
  std::optional<wire::DeviceKind> kind;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
};

// Applies `report` to the remembered record of `id` and stamps its last-seen time; then
// schedules a state save, and a peers event when the list shows a change. A record missing is
// made with the standing `made_as`, its name the id's fingerprint until the report names it; none
// is made when `made_as` is kUnknown. A sighting's record that greeted (`made_as` kNew) becomes a
// new device's. Returns whether the record took the standing `made_as` here.
bool refresh_seen_peer(Node& node, const std::string& id, PeerReport report,
                       storage::Standing made_as);

// Lets in the greeting of `id` from `address` by the bounds on new devices (admit_greeting,
// admission.h; `must` as there), and returns whether it was: then refreshes the remembered
// record of `id` from its greeting and the connection's address, and notes where and when it
// greeted. A hello with port 0 keeps the remembered port. A device met now, or known only by a
// sighting, is new from then on.
bool remember_peer(Node& node, const std::string& id, const wire::Hello& hello,
                   const asio::ip::address& address, bool must = false);

// Applies one report of discovery: a sighting updates the discovered address, remembers a
// device met for the first time as a sighting (a remembered one only has its last-seen time
// stamped) and may dial it; a goodbye forgets the address; a lost mDNS record forgets the
// address unless a recent beacon still vouches for it.
//
// Beacons and mDNS records carry no key, so anyone on the network can send them in any
// device's name. A sighting is ignored when it places a device elsewhere than its live
// session, or than a greeting less than tuning.greeting_hold ago, and a sighting of a device
// that is not saved (standing.h) unless its address is on the link it came by or one the
// settings name at that moment (is_configured_address). A goodbye is
// heeded only from the address of the live session or of the last greeting in this run, and,
// for a device not greeted in this run, from where discovery last saw it; it never ends a
// session: a device that really leaves says bye on its sessions itself, and one that vanishes
// loses them when their connections fail.
void apply_discovery_event(Node& node, DiscoveryEvent event);

// Applies discovery's reports in order until shutdown, or until every sender is gone.
asio::awaitable<void> peer_update_loop(std::shared_ptr<Node> node,
                                       DiscoveryEvents::Receiver events);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_PEER_UPDATES_H_
