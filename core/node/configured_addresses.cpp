/*
 * Turns configured texts into addresses. beacon_targets parses socket-address strings, and
 * is_configured_address tells whether an IP appears among the beacon targets or the manual peers.
 */
#include "core/node/configured_addresses.h"

#include <algorithm>
#include <optional>

#include "core/node/reconnect.h"
#include "core/node/sockets.h"
#include "core/storage/host_port.h"

namespace vq::node {

std::vector<asio::ip::udp::endpoint> beacon_targets(const std::vector<std::string>& texts) {
  std::vector<asio::ip::udp::endpoint> targets;
  for (const std::string& text : texts) {
    // Texts that do not parse are skipped silently, so the result may be shorter than the input,
    // or empty.
    if (std::optional<asio::ip::udp::endpoint> target = parse_socket_address(text)) {
      targets.push_back(*target);
    }
  }
  return targets;
}

bool is_configured_address(const storage::Config& config, const asio::ip::address& address) {
  std::vector<asio::ip::udp::endpoint> targets = beacon_targets(config.beacon_targets);
  if (std::any_of(targets.begin(), targets.end(),
                  [&](const asio::ip::udp::endpoint& t) { return t.address() == address; })) {
    return true;
  }
  return std::any_of(config.manual_peers.begin(), config.manual_peers.end(),
                     [&](const std::string& entry) {
                       std::optional<storage::HostPort> host_port =
                           storage::parse_host_port(entry, kManualDefaultPort);
                       // Only the host part is compared. A manual entry without a port still
                       // parses, with kManualDefaultPort filled in, and its port plays no part in
                       // the match.
                       return host_port && parse_ip(host_port->host) == address;
                     });
}

}  // namespace vq::node
