// The TCP socket under a peer connection: its options, what the system knows of its peer, and
// how its errors become Status.
#ifndef VQ_CORE_SECURE_PEER_SOCKET_H_
#define VQ_CORE_SECURE_PEER_SOCKET_H_

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/platform/fd.h"
#include "core/secure/keep_alive.h"

namespace vq::secure {

// Marks `socket` close-on-exec, as Asio does not for the sockets it accepts: children must not
// inherit connections. A refusal leaves it as it was.
void set_close_on_exec(asio::ip::tcp::socket& socket);

// Sets the options of a peer connection's socket: close-on-exec (Asio leaves it off, and
// children must not inherit peer connections), TCP_NODELAY (small frames leave at once),
// SO_KEEPALIVE with the timing of `keep_alive`, and TCP_USER_TIMEOUT at give_up_after(
// keep_alive), which ends the connection when sent data goes unacknowledged that long and
// which keep-alive alone does not do (not always in time: vanished_peer.h). Never fails: each
// option that the system refuses is left as it was, and the keep-alive timing is skipped when
// keep-alive itself is refused.
void tune_peer_socket(asio::ip::tcp::socket& socket, const KeepAlive& keep_alive);

// What the system knows of a connection's peer: how long nothing has come from it, neither
// data nor an acknowledgement, and whether the system is waiting for its answer meanwhile
// (data resent after a retransmission timeout, or probes unanswered).
struct PeerSilence {
  std::chrono::milliseconds silent{0};
  bool unanswered = false;
};

// The silence of `socket`'s peer (TCP_INFO); none when the socket is closed or the system does
// not say.
std::optional<PeerSilence> peer_silence(asio::ip::tcp::socket& socket);

// A second descriptor of `socket`'s connection, for sending from another thread: closing the
// socket meanwhile then cannot give its number to another file under that thread. None when
// the socket is closed or the system refuses one.
platform::Fd duplicate_descriptor(asio::ip::tcp::socket& socket);

// Sends the front of `bytes` on the socket `fd` without waiting: as much as it takes at once,
// possibly nothing. Returns how many bytes it took, or the socket's error.
Result<std::size_t> send_at_once(int fd, std::span<const std::uint8_t> bytes);

// `ec` as a Status: the operating system's error with its own kind and text, or for Asio's
// own errors their text.
// REQUIRES: ec is an error.
Status status_of(const std::error_code& ec);

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_PEER_SOCKET_H_
