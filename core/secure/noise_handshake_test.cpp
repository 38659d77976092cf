/*
 * Tests noise_handshake on pairs of connected sockets. Our side runs either against another
 * noise_handshake or against a hand-driven peer that builds raw messages itself. Both sides run
 * together with && under run(io_, ...), so each test completes only when both coroutines do. The
 * tests check the peer ids and addresses, the message sizes on the wire, that nothing is read
 * ahead, and each failure's text and kind with the socket closed afterwards. They also check how
 * often `heard` is called and that this device and undialled devices are refused.
 */
#include "core/secure/noise_handshake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "core/secure/test_peers.h"
#include "core/storage/ids.h"

namespace vq::secure {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using crypto::testing::bytes_of;

// The JSON text of a Bye frame, sealed after the handshake as the one transport message that the
// reader must find.
std::string bye_json() {
  std::string text;
  wire::write_frame_json(wire::Frame{wire::Frame::Bye{}}, text);
  return text;
}

class SecureHandshake : public ::testing::Test {
 protected:
  asio::io_context io_;
  crypto::KeyPair alice_ = key_pair(1);
  crypto::KeyPair bob_ = key_pair(2);
};

TEST_F(SecureHandshake, BothSidesLearnEachOthersIdAndAddress) {
  std::pair<tcp::socket, tcp::socket> sockets = connected_sockets(io_);
  tcp::endpoint dialler_end = sockets.first.local_endpoint();
  tcp::endpoint acceptor_end = sockets.second.local_endpoint();
  // Each side's peer_addr must be the other socket's local endpoint.
  auto [client, server] = secure_pair(io_, std::move(sockets), alice_, bob_);
  EXPECT_EQ(client.peer_id, storage::device_id_from_key(bob_.public_key));
  EXPECT_EQ(server.peer_id, storage::device_id_from_key(alice_.public_key));
  EXPECT_EQ(client.peer_addr, acceptor_end);
  EXPECT_EQ(server.peer_addr, dialler_end);
}

// A hand-driven initiator checks the sizes on the wire, puts payloads in its messages (which
// are accepted and ignored), and sends its last handshake message and the first transport
// message in one write: the responder must leave the latter for the channel's reader.
TEST_F(SecureHandshake, MessagesOnTheWireAndNothingReadAhead) {
  auto [a, b] = connected_sockets(io_);
  RawPeer raw(std::move(a), noise::Role::kInitiator, alice_);
  auto peer = [&]() -> asio::awaitable<void> {
    Result<Bytes> m1 = raw.handshake.create_message1(bytes_of("hello"));
    // 32 bytes of ephemeral key plus the 5 payload bytes: message 1 gains no tag, as no key exists
    // yet.
    EXPECT_EQ(m1->size(), 32u + 5u);
    co_await put(raw.socket, framed(*m1));
    Bytes m2 = co_await get_message(raw.socket);
    // 32 bytes of ephemeral key, plus 32 + 16 for the encrypted static key, plus a 16-byte tag on
    // the empty payload.
    EXPECT_EQ(m2.size(), 96u);
    EXPECT_TRUE(raw.handshake.consume_message2(m2).ok());
    Result<Bytes> m3 = raw.handshake.create_message3(bytes_of("again"));
    // Splitting right after message 3 gives the send state whose first nonce the responder's
    // receive state expects for the Bye.
    Result<noise::Transport> transport = raw.handshake.split();
    MessageEncoder sender(std::move(transport->send));
    EXPECT_TRUE(sender.add_json(bytes_of(bye_json())).ok());
    Bytes both = framed(*m3);
    // Message 3 and the sealed Bye go out in a single put. A responder that read ahead during the
    // handshake would swallow the frame, and recv_frame below would not see it.
    both.insert(both.end(), sender.batch().begin(), sender.batch().end());
    co_await put(raw.socket, both);
  };
  auto ours = [&]() -> asio::awaitable<Result<std::optional<wire::Frame>>> {
    Result<SecureChannel> channel =
        co_await noise_handshake(std::move(b), bob_, false, ExpectedPeer::anyone());
    if (!channel.ok()) co_return channel.status();
    co_return co_await channel->reader.recv_frame();
  };
  auto body = [&]() -> asio::awaitable<Result<std::optional<wire::Frame>>> {
    co_return co_await (peer() && ours());
  };
  Result<std::optional<wire::Frame>> frame = run(io_, body());
  ASSERT_TRUE(frame.ok()) << frame.status().to_string();
  ASSERT_TRUE(frame->has_value());
  EXPECT_EQ(**frame, wire::Frame{wire::Frame::Bye{}});
}

TEST_F(SecureHandshake, TheInitiatorOpensWithThirtyFourBytes) {
  auto [a, b] = connected_sockets(io_);
  auto ours = [&]() -> asio::awaitable<Status> {
    co_return (co_await noise_handshake(std::move(a), alice_, true, ExpectedPeer::anyone(), 1s))
        .status();
  };
  auto peer = [&]() -> asio::awaitable<std::size_t> {
    Bytes m1 = co_await get_message(b);
    b.close();
    // The message length plus its 2-byte prefix. Closing right after it makes our side's handshake
    // fail.
    co_return m1.size() + 2;
  };
  auto body = [&]() -> asio::awaitable<std::tuple<Status, std::size_t>> {
    co_return co_await (ours() && peer());
  };
  auto [status, first] = run(io_, body());
  EXPECT_EQ(first, 34u);
  EXPECT_FALSE(status.ok());
}

// Tests of every failure of the handshake over a socket follow. Our side runs against a
// hand-driven peer; after the failure our side has closed the connection.
TEST_F(SecureHandshake, FailuresCloseTheConnection) {
  using Peer = std::function<asio::awaitable<void>(tcp::socket&)>;
  struct Case {
    const char* name;
    bool ours_initiates;
    std::chrono::milliseconds deadline;
    Peer peer;
    const char* error;
    ErrorKind kind;
    // Counts calls of `heard`. A prefix or a partial message must leave it at 0.
    int heard = 0;  // the peer's messages taken whole before the failure
  };
  // Sends nothing, so the dialling peer never sends message 1 and our responder times out.
  auto silent = [](tcp::socket&) -> asio::awaitable<void> { co_return; };
  // A fresh 32-byte public key with an empty payload passes as message 1. Our responder takes it
  // (heard 1) and then waits for message 3 until the deadline.
  auto first_then_silent = [](tcp::socket& s) -> asio::awaitable<void> {
    crypto::KeyPair ephemeral = crypto::x25519_generate();
    co_await put(s, framed(Bytes(ephemeral.public_key.begin(), ephemeral.public_key.end())));
  };
  // Reads our message 1 and never replies.
  auto answers_nothing = [](tcp::socket& s) -> asio::awaitable<void> { co_await get_message(s); };
  // Writes fixed bytes and then shuts down its sending direction, so our side meets end of stream
  // right after them.
  auto sends = [](Bytes bytes) {
    return [bytes](tcp::socket& s) -> asio::awaitable<void> {
      co_await put(s, bytes);
      s.shutdown(tcp::socket::shutdown_send);
    };
  };
  // 96 bytes of one constant value in place of message 2: the right length, but it cannot decrypt.
  auto replies_with_garbage = [](tcp::socket& s) -> asio::awaitable<void> {
    co_await get_message(s);
    co_await put(s, framed(Bytes(96, 0x55)));
  };
  // {0} ends inside the prefix. {0, 32, 1, 2, 3} announces 32 bytes but gives 3. {0, 0} is a
  // zero-length message. The 50 ms deadlines keep the timeout cases short.
  const Case cases[] = {
      {"silent dialler", false, 50ms, silent, "handshake timed out", ErrorKind::kTimedOut},
      {"silent acceptor", true, 50ms, answers_nothing, "handshake timed out", ErrorKind::kTimedOut},
      {"end inside the length", false, 10s, sends({0}), "unexpected end of file",
       ErrorKind::kUnexpectedEof},
      {"end inside a message", false, 10s, sends({0, 32, 1, 2, 3}), "early eof",
       ErrorKind::kUnexpectedEof},
      {"message of length 0", false, 10s, sends({0, 0}), "noise: message too short",
       ErrorKind::kInvalidData},
      {"garbage reply", true, 10s, replies_with_garbage, "noise: decrypt failed",
       ErrorKind::kInvalidData},
      {"first message, then silence", false, 50ms, first_then_silent, "handshake timed out",
       ErrorKind::kTimedOut, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [dialled, accepted] = connected_sockets(io_);
    // The raw peer gets the socket of the opposite role to ours.
    tcp::socket& raw = c.ours_initiates ? accepted : dialled;
    tcp::socket ours = std::move(c.ours_initiates ? dialled : accepted);
    int heard = 0;
    auto our_side = [&]() -> asio::awaitable<Status> {
      Result<SecureChannel> channel =
          co_await noise_handshake(std::move(ours), alice_, c.ours_initiates,
                                   ExpectedPeer::anyone(), c.deadline, {}, [&heard] { ++heard; });
      co_return channel.status();
    };
    auto raw_side = [&]() -> asio::awaitable<bool> {
      co_await c.peer(raw);
      // After its script the raw side waits for end of stream, which proves our side closed the
      // socket after failing.
      co_return co_await sees_end_of_stream(raw);
    };
    auto body = [&]() -> asio::awaitable<std::tuple<Status, bool>> {
      co_return co_await (our_side() && raw_side());
    };
    auto [status, closed] = run(io_, body());
    EXPECT_EQ(status.to_string(), c.error);
    EXPECT_EQ(status.kind(), c.kind);
    EXPECT_EQ(heard, c.heard) << "bytes of a message are no message";
    EXPECT_TRUE(closed);
  }
}

// Each message of the peer's that the handshake takes whole is heard: two by the side that
// accepted, one by the side that dialled.
TEST_F(SecureHandshake, EachWholeMessageOfThePeerIsHeard) {
  auto [dialled, accepted] = connected_sockets(io_);
  int dialler_heard = 0;
  int acceptor_heard = 0;
  auto both = [&]() -> asio::awaitable<std::tuple<Result<SecureChannel>, Result<SecureChannel>>> {
    // The dialler takes only message 2; the acceptor takes messages 1 and 3.
    co_return co_await (noise_handshake(std::move(dialled), alice_, true, ExpectedPeer::anyone(),
                                        kHandshakeDeadline, {}, [&] { ++dialler_heard; }) &&
                        noise_handshake(std::move(accepted), bob_, false, ExpectedPeer::anyone(),
                                        kHandshakeDeadline, {}, [&] { ++acceptor_heard; }));
  };
  auto [client, server] = run(io_, both());
  ASSERT_TRUE(client.ok() && server.ok());
  EXPECT_EQ(dialler_heard, 1);
  EXPECT_EQ(acceptor_heard, 2);
}

TEST_F(SecureHandshake, RefusesItselfAndDevicesItDidNotDial) {
  struct Case {
    const char* name;
    bool acceptor_is_bob;
    std::optional<std::string> expected;
    const char* error;
  };
  std::string bob_id = storage::device_id_from_key(bob_.public_key);
  std::string alice_id = storage::device_id_from_key(alice_.public_key);
  // In "this device" the acceptor also holds alice's keys, so the dialler meets its own key even
  // though it expects anyone. In "another device" bob answers where alice was expected.
  const Case cases[] = {
      {"the expected device", true, bob_id, "ok"},
      {"another device", true, alice_id, "a different device answered at that address"},
      {"this device", false, std::nullopt, "that address is this device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = connected_sockets(io_);
    ExpectedPeer expected = c.expected ? ExpectedPeer::device(*c.expected) : ExpectedPeer::anyone();
    const crypto::KeyPair& acceptor = c.acceptor_is_bob ? bob_ : alice_;
    auto body = [&]() -> asio::awaitable<std::tuple<Result<SecureChannel>, Result<SecureChannel>>> {
      // The acceptor always accepts anyone; only the dialler's status is compared, "ok" meaning
      // success.
      co_return co_await (noise_handshake(std::move(a), alice_, true, std::move(expected)) &&
                          noise_handshake(std::move(b), acceptor, false, ExpectedPeer::anyone()));
    };
    auto [dialler, accepted] = run(io_, body());
    EXPECT_EQ(dialler.status().to_string(), c.error);
  }
}

}  // namespace
}  // namespace vq::secure
