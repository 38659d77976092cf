// MdnsSocket: the UDP socket of mDNS on port 5353 (Linux sockets, no Asio: it belongs to the
// mDNS thread alone).
//
// One socket serves every interface: bound to 0.0.0.0:5353 with SO_REUSEADDR and
// SO_REUSEPORT, so that it shares the port with the other responders of this computer
// (avahi-daemon, browsers), a member of the group 224.0.0.251 on each interface served, told
// by IP_PKTINFO where each datagram arrived and to which address it was sent, and sending each
// packet out of the interface it names. Multicast leaves with TTL 255, as receivers check, and
// loops back, so the other responders here hear this one.
#ifndef VQ_CORE_DISCOVERY_MDNS_SOCKET_H_
#define VQ_CORE_DISCOVERY_MDNS_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/discovery/mdns_packet.h"
#include "core/platform/fd.h"
#include "core/platform/interfaces.h"

namespace vq::discovery {

// The interfaces mDNS runs on among `addresses`: up, multicast, not the loopback; one entry
// per interface with all its addresses and their subnets, in the order the list first names
// them.
std::vector<MdnsInterface> mdns_interfaces(
    const std::vector<platform::InterfaceAddress>& addresses);

class MdnsSocket {
 public:
  // Opens the socket, non-blocking and closed on exec. `port` is 5353 but for tests. Fails
  // with the system's error, wrapped as "could not open the mDNS socket".
  static Result<MdnsSocket> open(std::uint16_t port = kMdnsPort);

  int fd() const { return fd_.get(); }

  // Joins or leaves the group on interface `index`. Fails with the system's error.
  Status join(int index);
  Status leave(int index);

  // One datagram that waits in the socket, read into `buffer` (which it resizes to what
  // arrived); nullopt when none waits. A datagram longer than kMaxMdnsMessage is dropped and
  // the next one read. Other failures come back as the system's error.
  Result<std::optional<Received>> receive(std::vector<std::uint8_t>& buffer);

  // Sends `packet` out of its interface. Fails with the system's error.
  Status send(const OutgoingPacket& packet);

 private:
  explicit MdnsSocket(platform::Fd fd) : fd_(std::move(fd)) {}
  platform::Fd fd_;
};

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_MDNS_SOCKET_H_
