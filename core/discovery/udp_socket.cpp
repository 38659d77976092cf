/*
 * Opens discovery's UDP sockets and reads datagrams from them one at a time. open_udp_socket
 * creates a non-blocking, close-on-exec IPv4 socket, applies the caller's options in order before
 * bind, and returns it only when every step succeeds. receive_datagram reads with recvmsg, so the
 * sender, the datagram's true length and the packet-info control message all arrive together.
 */
#include "core/discovery/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace vq::discovery {

Result<platform::Fd> open_udp_socket(std::uint16_t port,
                                     std::initializer_list<SocketOption> options) {
  platform::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP));
  if (!fd.valid()) return Status::os(errno);
  // Options go on before bind, since some of them, address reuse for one, only affect a bind that
  // comes after them.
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

Result<std::optional<Arrival>> receive_datagram(int fd, std::span<std::uint8_t> buffer) {
  for (;;) {
    sockaddr_in source{};
    iovec io{buffer.data(), buffer.size()};
    // Room for exactly one in_pktinfo control message, aligned as cmsghdr requires.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_TRUNC: the datagram's true length even when the buffer is shorter, since the kernel
    // would otherwise cut a longer one to the buffer without a word.
    ssize_t n = ::recvmsg(fd, &message, MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
      // No waiting datagram is not an error: the caller gets an empty optional.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Arrival>();
      // A signal interrupted the call before anything was read, so it is tried again with fresh
      // headers.
      if (errno == EINTR) continue;
      return Status::os(errno);
    }
    Arrival arrival;
    // With MSG_TRUNC, n may exceed buffer.size(), and then only the first buffer.size() bytes are
    // in buffer.
    arrival.size = static_cast<std::size_t>(n);
    std::memcpy(arrival.source.data(), &source.sin_addr.s_addr, arrival.source.size());
    arrival.source_port = ntohs(source.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      // Other control messages are skipped; if no IP_PKTINFO message arrives, interface and
      // destination stay 0.
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
      in_pktinfo info{};
      // Copied out rather than cast, since the bytes at CMSG_DATA need not be aligned for
      // in_pktinfo.
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      arrival.interface = info.ipi_ifindex;
      std::memcpy(arrival.destination.data(), &info.ipi_addr.s_addr, arrival.destination.size());
    }
    return std::optional<Arrival>(arrival);
  }
}

}  // namespace vq::discovery
