/*
 * Builds and reads the connect link. Building goes from build_add_link, which lists the interface
 * IPv4 addresses, through order_ipv4_for_link to add_link_text, which joins the hosts with "," and
 * percent-encodes the name. Reading goes from parse_add_link through query_values, then checks the
 * id, the port and the addresses in turn, with split_ips keeping only the literal IP pieces of
 * `h`. Only build_add_link touches the node, reading its interfaces and its config snapshot.
 */
#include "core/node/connect_link.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/base/decimal.h"
#include "core/node/sockets.h"
#include "core/platform/interfaces.h"
#include "core/platform/url_text.h"

namespace vq::node {
namespace {

using asio::ip::address_v4;

bool is_loopback_or_link_local(const address_v4& a) {
  address_v4::bytes_type b = a.to_bytes();
  return b[0] == 127 || (b[0] == 169 && b[1] == 254);
}

bool is_192_168(const address_v4& a) {
  address_v4::bytes_type b = a.to_bytes();
  return b[0] == 192 && b[1] == 168;
}

// This is the set of bytes percent_encode leaves as they are. Taking unsigned char means every
// UTF-8 byte above 0x7F falls outside it and is escaped.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Each ","-separated piece of `text` that is an IP address, in order.
std::vector<asio::ip::address> split_ips(std::string_view text) {
  std::vector<asio::ip::address> found;
  for (;;) {
    std::size_t comma = text.find(',');
    if (std::optional<asio::ip::address> ip = parse_ip(text.substr(0, comma))) {
      found.push_back(*ip);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return found;
}

}  // namespace

std::vector<address_v4> order_ipv4_for_link(std::vector<address_v4> listed) {
  std::erase_if(listed, is_loopback_or_link_local);
  std::stable_partition(listed.begin(), listed.end(), is_192_168);
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  // The cut comes after deduplication, so repeated addresses do not use up the four slots.
  if (listed.size() > kLinkAddresses) listed.resize(kLinkAddresses);
  return listed;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // The high nibble is written before the low one, so byte 0xC3 becomes "%C3" and a space
      // (0x20) becomes "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

std::string add_link_text(std::string_view id, std::uint16_t port,
                          const std::vector<address_v4>& addresses, std::string_view name) {
  std::string hosts;
  for (const address_v4& a : addresses) {
    if (!hosts.empty()) hosts.push_back(',');
    hosts += a.to_string();
  }
  // The id and the port go in unescaped. An empty address list still writes "&h=", which
  // parse_add_link then refuses as having no addresses.
  std::string link(kAddLinkPrefix);
  link += "id=";
  link += id;
  link += "&p=" + std::to_string(port);
  link += "&h=" + hosts;
  link += "&n=" + percent_encode(name);
  return link;
}

// A failed interface listing is not an error here; the link is built with no addresses.
std::string build_add_link(Node& node) {
  std::vector<address_v4> listed;
  if (Result<std::vector<platform::InterfaceAddress>> interfaces = platform::ipv4_interfaces();
      interfaces.ok()) {
    for (const platform::InterfaceAddress& i : *interfaces) listed.emplace_back(i.address);
  }
  return add_link_text(node.identity.id, node.tcp_port, order_ipv4_for_link(std::move(listed)),
                       config_snapshot(node).display_name);
}

Result<AddLink> parse_add_link(std::string_view link) {
  if (!link.starts_with(kAddLinkPrefix)) return Status::error("not a Parcelwick link");
  auto values = platform::query_values(link.substr(kAddLinkPrefix.size()));
  AddLink parsed;
  auto id = values.find("id");
  if (id == values.end() || id->second.empty()) {
    return Status::error("the link has no device id");
  }
  parsed.id = id->second;
  auto port = values.find("p");
  std::optional<std::uint64_t> number =
      port == values.end() ? std::nullopt : parse_decimal(port->second, 65535);
  if (!number || *number == 0) return Status::error("the link has no port");
  parsed.port = static_cast<std::uint16_t>(*number);
  auto hosts = values.find("h");
  // A missing `h` and an `h` with no literal addresses end in the same error.
  if (hosts != values.end()) parsed.addresses = split_ips(hosts->second);
  if (parsed.addresses.empty()) return Status::error("the link has no addresses");
  return parsed;
}

}  // namespace vq::node
