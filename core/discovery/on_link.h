// Who is on the link: the one rule by which the beacon and mDNS decide whether an address that
// a datagram comes from, or names, may be another device on the network that datagram
// arrived from (the on-link test of RFC 6762 section 11). Anyone can forge a source address
// or an address record; what passes here is at least an address this computer reaches
// directly by the interface the datagram came in by: never the loopback, a broadcast or
// another network. (This computer's own address on the link passes: another engine may run
// here for another user, and what listens there is open to the whole link anyway.)
//
// The receiving interface is the one IP_PKTINFO names for the datagram (udp_socket.h); its
// subnets are those its addresses span in the interface list (subnets_of).
//
// Pure values and functions; any thread.
#ifndef VQ_CORE_DISCOVERY_ON_LINK_H_
#define VQ_CORE_DISCOVERY_ON_LINK_H_

#include <cstdint>
#include <span>
#include <vector>

#include "core/discovery/dns_message.h"
#include "core/platform/interfaces.h"

namespace vq::discovery {

// One subnet of an interface: the interface's own address in it and the length of its
// network part.
struct Ipv4Subnet {
  Ipv4Address address{};
  int prefix = 32;

  bool operator==(const Ipv4Subnet&) const = default;
};

// The subnets of the interface numbered `index` in `interfaces`, in the list's order; none
// when the list names no such interface.
std::vector<Ipv4Subnet> subnets_of(const std::vector<platform::InterfaceAddress>& interfaces,
                                   int index);

// Whether `peer` may be another device on a link whose subnets are `subnets`: an address inside
// one of them that is not that subnet's network or broadcast address (subnets of 30 bits and
// wider have those). Never an address of 0.0.0.0/8, 127.0.0.0/8, multicast (224.0.0.0/4),
// 240.0.0.0/4 or the limited broadcast; an address of 169.254.0.0/16 (link-local) only inside
// a link-local subnet of the link, never inside a wider one that happens to span it.
bool is_on_link(const Ipv4Address& peer, std::span<const Ipv4Subnet> subnets);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_ON_LINK_H_
