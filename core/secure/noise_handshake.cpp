/*
 * Runs the three-message Noise XX exchange on a TCP socket, each message preceded by a two-byte
 * big-endian length, and turns the result into a SecureChannel. noise_handshake tunes the socket
 * and reads the peer's address. It then awaits exchange_within, which races exchange against a
 * steady timer. exchange drives one Handshake object in the order of the role, through
 * send_message and receive_into, and receive_into reads one message with receive_message. After
 * split, the remote static key becomes a device id that is checked against this device's own id
 * and against ExpectedPeer. The socket is then shared by the reader and writer halves.
 */
#include "core/secure/noise_handshake.h"

#include <array>
#include <asio/buffer.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <variant>

#include "core/async/as_tuple.h"
#include "core/base/bytes.h"
#include "core/noise/handshake.h"
#include "core/secure/peer_socket.h"
#include "core/storage/ids.h"

namespace vq::secure {
namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

using async::kAsTuple;

// A failed create_messageN arrives here as a failed Result and becomes a noise error without
// touching the socket. Otherwise the prefix and the message go out in one composed write of two
// buffers. The prefix is the high byte, then the low byte, of the size: a 96-byte message gets {0,
// 96}.
asio::awaitable<Status> send_message(tcp::socket& stream, const Result<noise::Bytes>& message) {
  if (!message.ok()) co_return noise_error(message.status());
  std::array<std::uint8_t, kLengthSize> length = {static_cast<std::uint8_t>(message->size() >> 8),
                                                  static_cast<std::uint8_t>(message->size())};
  std::array<asio::const_buffer, 2> buffers = {asio::buffer(length), asio::buffer(*message)};
  auto [ec, n] = co_await asio::async_write(stream, buffers, kAsTuple);
  if (ec) co_return status_of(ec);
  co_return Status();
}

// Reads exactly one length-prefixed message: no read-ahead, so whatever follows stays in the
// socket for the channel's reader.
asio::awaitable<Result<noise::Bytes>> receive_message(tcp::socket& stream) {
  std::array<std::uint8_t, kLengthSize> length;
  auto [ec, n] = co_await asio::async_read(stream, asio::buffer(length), kAsTuple);
  if (ec) co_return status_of(ec);
  // The prefix is big-endian: {0, 32} gives a 32-byte buffer. {0, 0} gives an empty message, which
  // the handshake then rejects.
  noise::Bytes message(static_cast<std::size_t>(length[0]) << 8 | length[1]);
  std::tie(ec, n) = co_await asio::async_read(stream, asio::buffer(message), kAsTuple);
  // This check comes before status_of, which would report an end inside the body as "unexpected
  // end of file", the same as an end inside the prefix.
  if (ec == asio::error::eof) co_return Status::io(ErrorKind::kUnexpectedEof, "early eof");
  if (ec) co_return status_of(ec);
  co_return message;
}

using Consume = Result<noise::Bytes> (noise::Handshake::*)(std::span<const std::uint8_t>);

// Reads the peer's next message and has the handshake consume it; its payload is ignored.
// `heard` learns of it once it is taken.
asio::awaitable<Status> receive_into(tcp::socket& stream, noise::Handshake& hs, Consume consume,
                                     const std::function<void()>& heard) {
  Result<noise::Bytes> message = co_await receive_message(stream);
  if (!message.ok()) co_return message.status();
  // The caller's member pointer chooses which handshake step consumes the message. The returned
  // payload is only checked for failure and then dropped.
  Result<noise::Bytes> payload = (hs.*consume)(*message);
  if (!payload.ok()) co_return noise_error(payload.status());
  // `heard` runs only after the handshake has accepted the message. A partial message or one that
  // fails authentication is never counted.
  if (heard) heard();
  co_return Status();
}

// The three messages, in the order of the role; the finished handshake's transport state.
// Every message is named before it is awaited: the g++ 12 co_await workaround (CMakeLists.txt).
asio::awaitable<Result<noise::Transport>> exchange(tcp::socket& stream, noise::Handshake& hs,
                                                   bool initiator,
                                                   const std::function<void()>& heard) {
  // The initiator sends 1, receives 2 and sends 3; the responder does the mirror image. Every
  // payload this side writes is empty.
  if (initiator) {
    Result<noise::Bytes> message1 = hs.create_message1({});
    if (Status st = co_await send_message(stream, message1); !st.ok()) co_return st;
    if (Status st = co_await receive_into(stream, hs, &noise::Handshake::consume_message2, heard);
        !st.ok()) {
      co_return st;
    }
    Result<noise::Bytes> message3 = hs.create_message3({});
    if (Status st = co_await send_message(stream, message3); !st.ok()) co_return st;
  } else {
    if (Status st = co_await receive_into(stream, hs, &noise::Handshake::consume_message1, heard);
        !st.ok()) {
      co_return st;
    }
    Result<noise::Bytes> message2 = hs.create_message2({});
    if (Status st = co_await send_message(stream, message2); !st.ok()) co_return st;
    if (Status st = co_await receive_into(stream, hs, &noise::Handshake::consume_message3, heard);
        !st.ok()) {
      co_return st;
    }
  }
  // split is reached only after all three messages succeeded. It yields the send and receive
  // cipher states.
  Result<noise::Transport> transport = hs.split();
  if (!transport.ok()) co_return noise_error(transport.status());
  co_return transport;
}

// exchange() raced against the deadline.
asio::awaitable<Result<noise::Transport>> exchange_within(
    tcp::socket& stream, const crypto::KeyPair& own_keys, bool initiator,
    std::chrono::steady_clock::duration deadline, const std::function<void()>& heard) {
  // Each attempt builds its Handshake with a freshly generated ephemeral key pair.
  noise::Handshake hs(initiator ? noise::Role::kInitiator : noise::Role::kResponder, own_keys,
                      bytes_of(kPrologue), crypto::x25519_generate());
  asio::steady_timer timer(stream.get_executor(), deadline);
  auto exchanged = exchange(stream, hs, initiator, heard);
  // Whichever operand finishes first decides the outcome and the other is cancelled. The timer was
  // armed relative to now, so the deadline covers all three messages together. Index 1 means the
  // timer won.
  std::variant<Result<noise::Transport>, std::monostate> outcome =
      co_await (std::move(exchanged) || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 1) co_return Status::io(ErrorKind::kTimedOut, "handshake timed out");
  co_return std::get<0>(std::move(outcome));
}

}  // namespace

asio::awaitable<Result<SecureChannel>> noise_handshake(tcp::socket stream,
                                                       const crypto::KeyPair& own_keys,
                                                       bool initiator, ExpectedPeer expected,
                                                       std::chrono::steady_clock::duration deadline,
                                                       KeepAlive keep_alive,
                                                       std::function<void()> heard) {
  // Tuning comes first, so keep-alive and the user timeout already apply while the handshake waits
  // on the peer.
  tune_peer_socket(stream, keep_alive);
  std::error_code ec;
  tcp::endpoint peer_addr = stream.remote_endpoint(ec);
  if (ec) co_return status_of(ec);

  Result<noise::Transport> transport =
      co_await exchange_within(stream, own_keys, initiator, deadline, heard);
  if (!transport.ok()) co_return transport.status();

  // The id comes from the static key that the handshake proved. The own-key check comes first, so
  // a connection to this device itself is refused even when any peer is expected.
  std::string peer_id = storage::device_id_from_key(transport->remote_static);
  if (peer_id == storage::device_id_from_key(own_keys.public_key)) {
    co_return Status::error("that address is this device");
  }
  if (expected.id() && peer_id != *expected.id()) {
    co_return Status::error("a different device answered at that address");
  }
  // The reader and the writer hold the same socket. Each gets its own cipher state from the split.
  auto shared = std::make_shared<tcp::socket>(std::move(stream));
  co_return SecureChannel{
      SecureReader(shared, std::move(transport->receive)),
      SecureWriter(shared, std::move(transport->send)),
      std::move(peer_id),
      peer_addr,
  };
}

}  // namespace vq::secure
