// noise_handshake: turns a freshly connected TCP socket into a SecureChannel.
//
// Each handshake message travels with a 2-byte big-endian length in front:
//
//   initiator -> responder   2 + 32 bytes   -> e
//   responder -> initiator   2 + 96 bytes   <- e, ee, s, es
//   initiator -> responder   2 + 64 bytes   -> s, se
//
// The payloads this side writes are empty; those it reads are ignored. The prologue is
// "parcelwick/2", so a peer of another protocol version fails to authenticate.
#ifndef VQ_CORE_SECURE_NOISE_HANDSHAKE_H_
#define VQ_CORE_SECURE_NOISE_HANDSHAKE_H_

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/crypto/x25519.h"
#include "core/secure/keep_alive.h"
#include "core/secure/secure_channel.h"

namespace vq::secure {

inline constexpr std::string_view kPrologue = "parcelwick/2";
// The whole handshake, from the first message to the last, must finish in this time.
inline constexpr std::chrono::seconds kHandshakeDeadline{10};

// Whom a handshake accepts at the other end. The handshake proves keys; whether the device
// behind a key is the one wanted is decided here, so no caller can forget to compare. There
// is no default: a caller names the device it dials, or says that any device will do.
class ExpectedPeer {
 public:
  // The device a dial means to reach; any other device that answers is refused.
  static ExpectedPeer device(std::string id) { return ExpectedPeer(std::move(id)); }
  // Any device: a connection that was accepted, or a dial to an address the user typed.
  static ExpectedPeer anyone() { return ExpectedPeer(std::nullopt); }

  const std::optional<std::string>& id() const { return id_; }

 private:
  explicit ExpectedPeer(std::optional<std::string> id) : id_(std::move(id)) {}
  std::optional<std::string> id_;
};

// Runs the Noise XX handshake on `stream` as the initiator (the side that dialled) or the
// responder (the side that accepted), and returns the channel with the peer's device id and
// address. The handshake owns `stream`: on success it passes to the channel's two halves, on
// failure it is closed.
//
// Steps: tune_peer_socket with `keep_alive`; read the peer's address (its failure is returned
// at once, before any message); then the three messages within `deadline` (kHandshakeDeadline;
// only tests shorten it, and `keep_alive`). Nothing is read beyond the last handshake message,
// so a transport message that follows it at once reaches the reader.
//
// Failures, after which the socket is closed:
//   "handshake timed out" (kTimedOut)         the deadline passed
//   "unexpected end of file" (kUnexpectedEof)  the stream ended inside a length prefix
//   "early eof" (kUnexpectedEof)               the stream ended inside a message
//   "noise: {}" (kInvalidData)                 a message did not authenticate or was malformed
//   "that address is this device"              the peer holds this device's own key
//   "a different device answered at that address"   the peer is not `expected`
//   the socket's errors.
//
// `heard`, when given, is called each time a message of the peer's has been read whole and
// taken by the handshake: the progress a caller is judged by, counted in messages rather than
// bytes. It is called on `stream`'s executor and must stay safe to call until the awaitable
// completes.
//
// `own_keys` is this device's static key pair and must outlive the returned awaitable. Runs
// on `stream`'s executor.
asio::awaitable<Result<SecureChannel>> noise_handshake(
    asio::ip::tcp::socket stream, const crypto::KeyPair& own_keys, bool initiator,
    ExpectedPeer expected, std::chrono::steady_clock::duration deadline = kHandshakeDeadline,
    KeepAlive keep_alive = {}, std::function<void()> heard = nullptr);

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_NOISE_HANDSHAKE_H_
