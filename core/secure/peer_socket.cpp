/*
 * Socket-level helpers working directly on an Asio TCP socket's native descriptor. They set
 * options with setsockopt, read the kernel's TCP_INFO to judge how long the peer has been silent,
 * duplicate the descriptor, and send without blocking. They also turn std::error_code values into
 * Status.
 */
#include "core/secure/peer_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/error.hpp>
#include <cassert>
#include <cerrno>

namespace vq::secure {
namespace {

// True only when setsockopt accepts the value. Callers either ignore the result or, for
// SO_KEEPALIVE, use it to skip the rest.
bool set_int_option(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

void set_close_on_exec(asio::ip::tcp::socket& socket) {
  int fd = socket.native_handle();
  int flags = ::fcntl(fd, F_GETFD);
  // A failed F_GETFD leaves the descriptor alone. OR-ing keeps every flag already set.
  if (flags != -1) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void tune_peer_socket(asio::ip::tcp::socket& socket, const KeepAlive& keep_alive) {
  set_close_on_exec(socket);
  int fd = socket.native_handle();
  set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  // The kernel reads this count as milliseconds; the tests expect 60 000 for the default
  // KeepAlive.
  set_int_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT,
                 static_cast<int>(give_up_after(keep_alive).count()));
  if (!set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1)) return;
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(keep_alive.idle.count()));
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(keep_alive.interval.count()));
  set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, keep_alive.probes);
}

std::optional<PeerSilence> peer_silence(asio::ip::tcp::socket& socket) {
  if (!socket.is_open()) return std::nullopt;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
    return std::nullopt;
  }
  // Data that acknowledges nothing new need not move the time of the last acknowledgement: the
  // peer was last heard at the later of the two.
  PeerSilence silence;
  // Both fields are milliseconds since the event, so the smaller is the more recent. Data 500 ms
  // ago and an acknowledgement 2 000 ms ago give 500 ms of silence.
  silence.silent =
      std::chrono::milliseconds(std::min(info.tcpi_last_data_recv, info.tcpi_last_ack_recv));
  silence.unanswered = info.tcpi_retransmits > 0 || info.tcpi_probes > 0;
  return silence;
}

platform::Fd duplicate_descriptor(asio::ip::tcp::socket& socket) {
  if (!socket.is_open()) return platform::Fd();
  // On failure fcntl returns -1, which is passed to Fd as is.
  return platform::Fd(::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0));
}

Result<std::size_t> send_at_once(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    // MSG_DONTWAIT makes this one call non-blocking whatever the socket's mode. MSG_NOSIGNAL turns
    // a closed peer into an EPIPE error instead of a signal.
    ssize_t n = ::send(fd, bytes.data() + taken, bytes.size() - taken, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A full send buffer ends the loop with the count so far, which may be 0. An empty span
      // never enters the loop and returns 0.
      break;
    } else {
      return n == 0 ? Status::io(ErrorKind::kWriteZero, "write zero") : Status::os(errno);
    }
  }
  return taken;
}

Status status_of(const std::error_code& ec) {
  assert(ec);
  // End of file gets its own kind, which callers and tests compare.
  if (ec == asio::error::eof)
    return Status::io(ErrorKind::kUnexpectedEof, "unexpected end of file");
  if (ec.category() == std::system_category()) return Status::os(ec.value());
  return Status::error(ec.message());
}

}  // namespace vq::secure
