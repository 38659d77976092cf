// The IPv4 addresses of this computer's network interfaces (getifaddrs(3)), and the address
// the system would send from towards the internet.
#ifndef VQ_CORE_PLATFORM_INTERFACES_H_
#define VQ_CORE_PLATFORM_INTERFACES_H_

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace vq::platform {

// Four bytes of an IPv4 address in network order, as asio::ip::address_v4 takes them.
using Ipv4Bytes = std::array<unsigned char, 4>;

// One IPv4 address of one interface. An interface with several addresses gives one each.
struct InterfaceAddress {
  std::string name;  // "eth0", "lo", ...
  int index = 0;     // the system's interface index; 0 when it has none any more
  Ipv4Bytes address{};
  int prefix = 32;  // the length of the network part of the address: 24 for a /24 subnet
  std::optional<Ipv4Bytes> broadcast;  // when the interface has a broadcast address
  bool up = false;         // the interface is up and has a link (IFF_UP and IFF_RUNNING)
  bool multicast = false;  // it can send and receive multicast (IFF_MULTICAST)
  bool loopback = false;   // the loopback interface (IFF_LOOPBACK)

  bool operator==(const InterfaceAddress&) const = default;
};

// Every IPv4 address of every interface, in the system's order, whatever the interface's
// kind or state (loopback and interfaces that are down included). Fails with the system's
// error when the list cannot be read. Any thread.
Result<std::vector<InterfaceAddress>> ipv4_interfaces();

// The local IPv4 address of the route to the internet: a UDP socket connected to 1.1.1.1
// port 80 (which sends nothing) is asked for its own address. None when there is no such
// route, or the address is 0.0.0.0. Any thread; quick.
std::optional<Ipv4Bytes> route_source_ipv4();

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_INTERFACES_H_
