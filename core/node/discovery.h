// What the engine and discovery (the UDP beacon and mDNS) tell each other, and the handles the
// node keeps of a running discovery.
//
// Discovery reports what it learns as DiscoveryEvent values on one unbounded channel that the
// node makes at start-up; the node's device-update loop reads it. The node steers the beacon
// task with BeaconCommand values, and the mDNS side through the MdnsDiscovery interface.
// Everything here lives in memory only; none of it is written to a file or sent to a peer.
//
// Discovery itself is built above the node: the engine opens the node's side
// (open_discovery, node.h), starts discovery with it and hands the handles back
// (attach_discovery). A node whose discovery was never opened runs no device-update loop.
#ifndef VQ_CORE_NODE_DISCOVERY_H_
#define VQ_CORE_NODE_DISCOVERY_H_

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/async/one_shot.h"
#include "core/async/unbounded_channel.h"
#include "core/node/announcement.h"
#include "core/wire/device_kind.h"

namespace vq::node {

// One device as discovery saw it. Everything but `addr` and `via_mdns` is what the device
// announced, unchecked but for being UTF-8: the engine trusts none of it beyond where to dial
// and what to show.
struct Sighting {
  std::string id;  // 1 to 64 bytes; never this device's own id by contract, checked anyway
  std::string name;
  std::string tech;
  std::string os;
  std::string ver;
  std::uint16_t port = 0;  // the announced TCP port, not the datagram's source port
  wire::DeviceKind dev = wire::DeviceKind::kComputer;
  asio::ip::address addr;  // the beacon's source, or the address chosen from the mDNS record
  bool via_mdns = false;   // false for a beacon, true for mDNS
  // Whether `addr` is on the link of the interface the sighting came in by: a unicast address
  // of one of its subnets (core/discovery/on_link.h).
  bool on_link = false;

  bool operator==(const Sighting&) const = default;
};

struct DiscoveryEvent {
  // A device announced itself.
  struct Seen {
    Sighting sighting;
    bool operator==(const Seen&) const = default;
  };
  // A beacon with the goodbye flag came from device `id`, sent from `addr`. Anyone can send
  // one: the node heeds it only from the address where it last saw the device.
  struct Bye {
    std::string id;
    asio::ip::address addr;
    bool operator==(const Bye&) const = default;
  };
  // The mDNS record of device `id` was withdrawn.
  struct Lost {
    std::string id;
    bool operator==(const Lost&) const = default;
  };

  std::variant<Seen, Bye, Lost> value;

  bool operator==(const DiscoveryEvent&) const = default;
};

using DiscoveryEvents = async::UnboundedChannel<DiscoveryEvent>;

struct BeaconCommand {
  // Announce these details from now on, and send one beacon with them at once.
  struct Update {
    Announcement announcement;
  };
  // Restart the announcement burst.
  struct Reannounce {};
  // Send a goodbye beacon to every destination, then answer on `done` and end.
  struct Stop {
    async::OneShot<std::monostate>::Sender done;
  };

  std::variant<Update, Reannounce, Stop> value;
};

using BeaconCommands = async::UnboundedChannel<BeaconCommand>;

// The node's hold on a running beacon task.
struct BeaconHandle {
  BeaconCommands::Sender commands;
  std::uint16_t bound_port = 0;  // the UDP port of the beacon socket
};

// The node's hold on the mDNS side: its responder (which runs on a thread of its own) and the
// registration of this device's own service.
class MdnsDiscovery {
 public:
  virtual ~MdnsDiscovery() = default;

  // Registers this device's service again with `announcement` when its port is not 0,
  // withdrawing the old registration first; does nothing for port 0. Errors are ignored.
  // The node's thread; must not block.
  virtual void announce(const Announcement& announcement) = 0;

  // Withdraws the own service and stops the responder, waiting at most a second for it.
  // Blocks: the node runs it on its blocking pool. Called once.
  virtual void shutdown() = 0;
};

// What the node keeps of discovery between start-up and shutdown.
struct DiscoveryHandles {
  std::optional<BeaconHandle> beacon;   // present while the beacon task runs
  std::unique_ptr<MdnsDiscovery> mdns;  // present while mDNS registration and browsing run
};

// What start-up hands to discovery when it starts it.
struct DiscoveryStart {
  Announcement announcement;
  // The configured beacon targets that parse as socket addresses, in list order.
  std::vector<asio::ip::udp::endpoint> beacon_targets;
  std::uint16_t udp_port = 0;  // the configured beacon port
  // The sending end of the device-update loop's event channel. Each discovery task keeps a
  // copy; the channel closes when the last copy is gone, and the loop then ends.
  DiscoveryEvents::Sender events;
};

}  // namespace vq::node

#endif  // VQ_CORE_NODE_DISCOVERY_H_
