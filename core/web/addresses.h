// Where a browser finds the upload page: a random five-character path token, and one page
// address per usable IPv4 address of this computer, the one most likely reachable first:
//
//   http://{address}{":" port, left out for 80}/{token}
//
// Ranking, from 0: +100 for the address the system would reach the internet from, +20 for a
// private address (10/8, 172.16/12, 192.168/16) and +5 more for 192.168/16, -30 for a
// carrier-grade NAT address (100.64/10, as VPN meshes use), -50 once when the interface name
// holds a word of a virtual or tunnel adapter (docker, veth, tun, tailscale, ...). Loopback
// and link-local addresses are never offered.
#ifndef VQ_CORE_WEB_ADDRESSES_H_
#define VQ_CORE_WEB_ADDRESSES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/interfaces.h"

namespace vq::web {

// Characters of a token: no i, l, o, 0 or 1, which read alike.
inline constexpr std::string_view kTokenAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr std::size_t kTokenLength = 5;

// A fresh token: each character the alphabet's entry at (a random byte modulo 31). Any
// thread.
std::string random_url_token();

// The score of `address` on the interface named `interface_name`, or none when it is never
// offered (loopback, link-local). `primary` is the address towards the internet, if known.
// Pure.
std::optional<int> rank_interface_address(std::string_view interface_name,
                                          const platform::Ipv4Bytes& address,
                                          const std::optional<platform::Ipv4Bytes>& primary);

// The page addresses for `port` and `token` from the addresses of interfaces that are up,
// best score first, equal scores in ascending address order, each address once (at its best
// place). May be empty. Pure.
std::vector<std::string> page_urls(std::uint16_t port, std::string_view token,
                                   const std::vector<platform::InterfaceAddress>& interfaces,
                                   const std::optional<platform::Ipv4Bytes>& primary);

// page_urls from this computer's interfaces and route towards the internet. Never fails:
// when the interfaces cannot be listed the list is empty. Quick system calls only; any
// thread.
std::vector<std::string> web_page_url(std::uint16_t port, std::string_view token);

}  // namespace vq::web

#endif  // VQ_CORE_WEB_ADDRESSES_H_
