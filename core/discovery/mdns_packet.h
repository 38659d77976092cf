// What the mDNS responder and browser exchange with the network layer: the interfaces they
// serve, the packets that arrive and the packets they want sent. Plain values; the logic that
// makes and takes them does no I/O, so tests drive it with packets and a clock of their own.
#ifndef VQ_CORE_DISCOVERY_MDNS_PACKET_H_
#define VQ_CORE_DISCOVERY_MDNS_PACKET_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/discovery/dns_message.h"
#include "core/discovery/on_link.h"

namespace vq::discovery {

using MdnsClock = std::chrono::steady_clock;
using Instant = MdnsClock::time_point;

inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr Ipv4Address kMdnsGroup = {224, 0, 0, 251};
// The largest message read or written (RFC 6762 section 17). Larger datagrams are dropped.
inline constexpr std::size_t kMaxMdnsMessage = 9000;
// Messages this program builds fit one Ethernet frame: 1500 bytes less the IPv4 and UDP
// headers, so they are never fragmented.
inline constexpr std::size_t kMdnsPacketLimit = 1472;

struct Ipv4Endpoint {
  Ipv4Address address{};
  std::uint16_t port = 0;

  bool operator==(const Ipv4Endpoint&) const = default;
};

// One IPv4 interface that mDNS runs on: up, able to multicast, not the loopback.
struct MdnsInterface {
  int index = 0;  // the system's interface index
  std::string name;
  std::vector<Ipv4Address> addresses;  // this interface's own; published on it alone
  std::vector<Ipv4Subnet> subnets;     // the subnets of those addresses: who is on its link

  bool operator==(const MdnsInterface&) const = default;
};

// A datagram that arrived.
struct Received {
  int interface = 0;      // where it arrived
  Ipv4Endpoint source;    // who sent it
  bool to_group = false;  // sent to the mDNS group rather than to this host alone
};

// A datagram to send on one interface: to the group and port 5353, or to one endpoint.
struct OutgoingPacket {
  int interface = 0;
  std::optional<Ipv4Endpoint> unicast;  // none: to the group
  std::vector<std::uint8_t> bytes;
};

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_MDNS_PACKET_H_
