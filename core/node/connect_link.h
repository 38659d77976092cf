// The connect link: one line from which another device adds this one without discovery.
//
//   parcelwick://add?id={device id}&p={tcp port}&h={addresses}&n={display name}
//
// `h` holds up to kLinkAddresses IPv4 addresses of this computer in dotted decimal, joined by
// "," (empty when there is none), those in 192.168.0.0/16 first; `n` is the display name
// percent-encoded: every UTF-8 byte but ASCII letters, digits and "-._~" as "%XX" in upper
// case. `id` and `p` need no escaping.
//
// A link read back (parse_add_link) is outside input: only `id`, `p` and `h` are used, each
// value percent-decoded, and nothing in it is trusted beyond where to dial and whom to expect
// there; the handshake proves the device id.
#ifndef VQ_CORE_NODE_CONNECT_LINK_H_
#define VQ_CORE_NODE_CONNECT_LINK_H_

#include <asio/ip/address.hpp>
#include <asio/ip/address_v4.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/node/node.h"

namespace vq::node {

inline constexpr std::string_view kAddLinkPrefix = "parcelwick://add?";
// A QR code of the link stays small enough to scan with this many addresses.
inline constexpr std::size_t kLinkAddresses = 4;

// The addresses a link offers, from the computer's IPv4 addresses in the system's order:
// loopback (127/8) and link-local (169.254/16) ones dropped, those in 192.168/16 moved first
// (stably), runs of equal neighbours collapsed into one, at most kLinkAddresses kept. Pure.
std::vector<asio::ip::address_v4> order_ipv4_for_link(std::vector<asio::ip::address_v4> listed);

// `text` as a link value: UTF-8 bytes other than ASCII letters, digits and "-._~" as "%XX".
std::string percent_encode(std::string_view text);

// The link text of device `id` listening on `port` at `addresses` under `name`. Pure.
std::string add_link_text(std::string_view id, std::uint16_t port,
                          const std::vector<asio::ip::address_v4>& addresses,
                          std::string_view name);

// This device's link: its id, the port the node actually listens on (0 when it does not),
// the addresses order_ipv4_for_link picks from the interfaces (none when they cannot be
// listed) and the current display name. Cannot fail. Takes the store lock.
std::string build_add_link(Node& node);

// What a link read back offers.
struct AddLink {
  std::string id;
  std::uint16_t port = 0;
  // In the link's order, repetitions kept; IPv4 and IPv6.
  std::vector<asio::ip::address> addresses;

  bool operator==(const AddLink&) const = default;
};

// Reads a link. The query after kAddLinkPrefix is cut at "&"; a piece without "=", or whose
// value does not percent-decode, is ignored; a key given twice keeps its last value. The port
// is an optional "+" and decimal digits, 1 to 65535; each ","-separated piece of `h` that is
// a literal IPv4 or IPv6 address is kept, the others skipped. Fails, in this order of checks,
// with "not a Parcelwick link" (the prefix is missing; compared case-sensitively, nothing
// trimmed), "the link has no device id", "the link has no port" or "the link has no
// addresses". Pure.
Result<AddLink> parse_add_link(std::string_view link);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_CONNECT_LINK_H_
