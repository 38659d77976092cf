/*
 * Decides whether an IPv4 peer lies in one of a link's subnets by turning addresses into 32-bit
 * numbers and prefixes into masks, then comparing network parts. subnets_of supplies those subnets
 * by picking one interface's entries from the interface list.
 */
#include "core/discovery/on_link.h"

#include <algorithm>

namespace vq::discovery {
namespace {

std::uint32_t value_of(const Ipv4Address& a) {
  return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) |
         std::uint32_t{a[3]};
}

// Prefixes are clamped to 0 and 32 first, because shifting a 32-bit value by 32 is undefined. For
// example, prefix 24 shifts by 8 and gives 0xFFFFFF00.
std::uint32_t mask_of(int prefix) {
  if (prefix <= 0) return 0;
  if (prefix >= 32) return 0xFFFFFFFF;
  return ~std::uint32_t{0} << (32 - prefix);
}

bool is_link_local(std::uint32_t a) { return (a >> 16) == 0xA9FE; }  // 169.254.0.0/16

}  // namespace

std::vector<Ipv4Subnet> subnets_of(const std::vector<platform::InterfaceAddress>& interfaces,
                                   int index) {
  std::vector<Ipv4Subnet> found;
  for (const platform::InterfaceAddress& i : interfaces) {
    if (i.index == index) found.push_back(Ipv4Subnet{i.address, i.prefix});
  }
  return found;
}

bool is_on_link(const Ipv4Address& peer, std::span<const Ipv4Subnet> subnets) {
  const std::uint32_t p = value_of(peer);
  const std::uint32_t top = p >> 24;
  // This network, the loopback, multicast, and the reserved block with the limited broadcast.
  if (top == 0 || top == 127 || top >= 224) return false;
  return std::any_of(subnets.begin(), subnets.end(), [&](const Ipv4Subnet& s) {
    const std::uint32_t own = value_of(s.address);
    const std::uint32_t mask = mask_of(s.prefix);
    // A prefix of 0 or less would give a zero mask that matches every address, so such a subnet
    // never admits a peer.
    if (s.prefix <= 0 || (p & mask) != (own & mask)) return false;
    if (is_link_local(p) && !is_link_local(own)) return false;
    // Subnets of 31 and 32 bits have no network and broadcast addresses (RFC 3021).
    if (s.prefix <= 30 && ((p & ~mask) == 0 || (p & ~mask) == ~mask)) return false;
    return true;
  });
}

}  // namespace vq::discovery
