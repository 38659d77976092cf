// The UDP sockets of discovery (the beacon's and mDNS's), as Linux sockets: made in one place
// so that both are non-blocking and never inherited by child processes.
#ifndef VQ_CORE_DISCOVERY_UDP_SOCKET_H_
#define VQ_CORE_DISCOVERY_UDP_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "core/base/result.h"
#include "core/platform/fd.h"
#include "core/platform/interfaces.h"

namespace vq::discovery {

// One setsockopt(2) with an int value.
struct SocketOption {
  int level;
  int name;
  int value;
};

// A non-blocking, close-on-exec IPv4 UDP socket with `options` set, in order, then bound to
// 0.0.0.0 and `port` (0: any free port). Fails with the system's error of the first call that
// fails.
Result<platform::Fd> open_udp_socket(std::uint16_t port,
                                     std::initializer_list<SocketOption> options);

// How one datagram arrived.
struct Arrival {
  std::size_t size = 0;  // its whole length, also when the buffer was shorter
  platform::Ipv4Bytes source{};
  std::uint16_t source_port = 0;
  int interface = 0;                  // the index of the interface it came in by; 0 when not told
  platform::Ipv4Bytes destination{};  // the address it was sent to (a group, a broadcast, ours)
};

// Takes one datagram waiting in `fd` into `buffer` (its first buffer.size() bytes); nullopt
// when none waits. The interface and destination come from IP_PKTINFO, which the socket must
// have on. Fails with the system's error.
Result<std::optional<Arrival>> receive_datagram(int fd, std::span<std::uint8_t> buffer);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_UDP_SOCKET_H_
