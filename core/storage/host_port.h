// Addresses typed by the user: a host with an optional ":port".
#ifndef VQ_CORE_STORAGE_HOST_PORT_H_
#define VQ_CORE_STORAGE_HOST_PORT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::storage {

struct HostPort {
  std::string host;
  std::uint16_t port = 0;

  bool operator==(const HostPort&) const = default;
};

// Reads "host" or "host:port" after trimming white space at both ends. The port is the part
// after the last ":" when that is 1 to 5 ASCII digits, else `default_port`. Nothing for an
// empty text or host, a host that holds a ":" (so IPv6 addresses are refused), or a port of 0
// or above 65535. The host is not checked further. Pure.
std::optional<HostPort> parse_host_port(std::string_view text, std::uint16_t default_port);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_HOST_PORT_H_
