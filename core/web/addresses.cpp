/*
 * Finds the addresses a browser can open the upload page at, and makes the random token in their
 * path. Each interface address that is up is scored by rank_interface_address, and addresses that
 * get no score are dropped. page_urls then sorts the rest best first, removes repeats and formats
 * them. web_page_url feeds page_urls the system's interface list and the address it routes to the
 * internet from.
 */
#include "core/web/addresses.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "core/platform/random.h"
#include "core/storage/unicode.h"

namespace vq::web {
namespace {

// Interface names of adapters that rarely lead to the browser's device: containers, virtual
// machines, tunnels and VPNs.
constexpr std::array<std::string_view, 17> kVirtualAdapterWords = {
    "docker", "veth",      "vbox", "vmnet", "virbr",     "tun", "tap",  "pdp_ip", "bridge",
    "br-",    "vethernet", "wsl",  "zt",    "tailscale", "vpn", "awdl", "ipsec"};

bool in_network(const platform::Ipv4Bytes& a, std::uint32_t network, int prefix) {
  const std::uint32_t value = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) |
                              (std::uint32_t{a[2]} << 8) | std::uint32_t{a[3]};
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  return (value & mask) == network;
}

std::string dotted(const platform::Ipv4Bytes& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

}  // namespace

std::string random_url_token() {
  std::array<std::uint8_t, kTokenLength> bytes{};
  platform::random_bytes(bytes);
  std::string token;
  // Each random byte picks one character, giving kTokenLength characters.
  for (std::uint8_t b : bytes) token += kTokenAlphabet[b % kTokenAlphabet.size()];
  return token;
}

std::optional<int> rank_interface_address(std::string_view interface_name,
                                          const platform::Ipv4Bytes& address,
                                          const std::optional<platform::Ipv4Bytes>& primary) {
  // Any 127.x.x.x address and link-local 169.254/16 return none; 169.253 falls outside and scores
  // normally.
  if (address[0] == 127 || in_network(address, 0xA9FE0000, 16)) return std::nullopt;
  int score = 0;
  if (primary && *primary == address) score += 100;
  const bool in_192_168 = in_network(address, 0xC0A80000, 16);
  // The three private ranges each add 20, and 192.168/16 gets 5 more below.
  if (in_network(address, 0x0A000000, 8) || in_network(address, 0xAC100000, 12) || in_192_168) {
    score += 20;
  }
  if (in_192_168) score += 5;
  if (in_network(address, 0x64400000, 10)) score -= 30;
  const std::string name = storage::ascii_lower(interface_name);
  if (std::any_of(kVirtualAdapterWords.begin(), kVirtualAdapterWords.end(),
                  [&](std::string_view word) { return name.find(word) != std::string::npos; })) {
    score -= 50;
  }
  return score;
}

std::vector<std::string> page_urls(std::uint16_t port, std::string_view token,
                                   const std::vector<platform::InterfaceAddress>& interfaces,
                                   const std::optional<platform::Ipv4Bytes>& primary) {
  // Port 80 is left out of the address; any other port becomes ":port".
  const std::string port_text = port == 80 ? "" : ":" + std::to_string(port);
  std::vector<std::pair<int, platform::Ipv4Bytes>> ranked;
  for (const platform::InterfaceAddress& i : interfaces) {
    if (!i.up) continue;
    if (std::optional<int> score = rank_interface_address(i.name, i.address, primary)) {
      ranked.emplace_back(*score, i.address);
    }
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<platform::Ipv4Bytes> seen;
  std::vector<std::string> urls;
  for (const auto& [score, address] : ranked) {
    // The first copy is at its best score, so later repeats, such as the same address on a virtual
    // adapter, are skipped.
    if (std::find(seen.begin(), seen.end(), address) != seen.end()) continue;
    seen.push_back(address);
    urls.push_back("http://" + dotted(address) + port_text + "/" + std::string(token));
  }
  return urls;
}

std::vector<std::string> web_page_url(std::uint16_t port, std::string_view token) {
  const std::optional<platform::Ipv4Bytes> primary = platform::route_source_ipv4();
  Result<std::vector<platform::InterfaceAddress>> interfaces = platform::ipv4_interfaces();
  // When the interface list fails, no addresses are offered.
  if (!interfaces.ok()) return {};
  return page_urls(port, token, *interfaces, primary);
}

}  // namespace vq::web
