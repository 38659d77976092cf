#include "core/discovery/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace vq::discovery {

Result<platform::Fd> open_udp_socket(std::uint16_t port,
                                     std::initializer_list<SocketOption> options) {
  platform::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd.valid()) return Status::os(errno);
  for (const SocketOption& o : options) {
    if (::setsockopt(fd.get(), o.level, o.name, &o.value, sizeof o.value) != 0) {
      return Status::os(errno);
    }
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return Status::os(errno);
  }
  return fd;
}

}  // namespace vq::discovery
