// The UDP sockets of discovery (the beacon's and mDNS's), as Linux sockets: made in one place
// so that both are non-blocking and never inherited by child processes.
#ifndef VQ_CORE_DISCOVERY_UDP_SOCKET_H_
#define VQ_CORE_DISCOVERY_UDP_SOCKET_H_

#include <cstdint>
#include <initializer_list>

#include "core/base/result.h"
#include "core/platform/fd.h"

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

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_UDP_SOCKET_H_
