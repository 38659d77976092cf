// Test helpers: connected loopback sockets, secured channel pairs, and a hand-driven peer that
// can send what a correct peer never would.
#ifndef VQ_CORE_SECURE_TEST_PEERS_H_
#define VQ_CORE_SECURE_TEST_PEERS_H_

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/crypto/test_bytes.h"
#include "core/noise/handshake.h"
#include "core/secure/noise_handshake.h"
#include "core/storage/ids.h"

namespace vq::secure::testing {

using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;
using namespace asio::experimental::awaitable_operators;

inline crypto::KeyPair key_pair(std::uint8_t fill) {
  std::vector<std::uint8_t> b(32, fill);
  return crypto::x25519_key_pair(
      crypto::PrivateKey(std::span<const std::uint8_t, 32>(b.data(), 32)));
}

template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}

// Runs `task` on `io` until it completes and returns its value; other tasks run meanwhile.
// A test that stalls for 30 seconds without any work to do fails instead of hanging.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::optional<T> out;
  // Through a void task: co_spawn wants a default-constructible result, which Result is not.
  asio::co_spawn(io, store_result(std::move(task), out), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.restart();
  while (!out) {
    if (io.run_one_for(std::chrono::seconds(30)) == 0) {
      ADD_FAILURE() << "the test stalled";
      std::abort();
    }
  }
  return std::move(*out);
}

inline asio::awaitable<bool> finish(asio::awaitable<void> task) {
  co_await std::move(task);
  co_return true;
}

inline void run(asio::io_context& io, asio::awaitable<void> task) {
  run(io, finish(std::move(task)));
}

// A TCP connection over loopback: the dialled socket first, the accepted one second.
inline std::pair<tcp::socket, tcp::socket> connected_sockets(asio::io_context& io) {
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket dialled(io);
  dialled.connect(acceptor.local_endpoint());
  return {std::move(dialled), acceptor.accept()};
}

// The two ends of `sockets` secured: the dialling side's channel first.
inline std::pair<SecureChannel, SecureChannel> secure_pair(
    asio::io_context& io, std::pair<tcp::socket, tcp::socket> sockets,
    const crypto::KeyPair& dialler, const crypto::KeyPair& acceptor) {
  auto both = [&]() -> asio::awaitable<std::tuple<Result<SecureChannel>, Result<SecureChannel>>> {
    co_return co_await (
        noise_handshake(std::move(sockets.first), dialler, true, ExpectedPeer::anyone()) &&
        noise_handshake(std::move(sockets.second), acceptor, false, ExpectedPeer::anyone()));
  };
  auto [client, server] = run(io, both());
  EXPECT_TRUE(client.ok()) << client.status().to_string();
  EXPECT_TRUE(server.ok()) << server.status().to_string();
  return {std::move(client).value(), std::move(server).value()};
}

// Writes `bytes` whole.
inline asio::awaitable<void> put(tcp::socket& socket, Bytes bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes), asio::use_awaitable);
}

// `message` with its 2-byte length in front.
inline Bytes framed(const Bytes& message) {
  Bytes out(2 + message.size());
  out[0] = static_cast<std::uint8_t>(message.size() >> 8);
  out[1] = static_cast<std::uint8_t>(message.size());
  std::copy(message.begin(), message.end(), out.begin() + 2);
  return out;
}

// Reads one length-prefixed handshake message.
inline asio::awaitable<Bytes> get_message(tcp::socket& socket) {
  std::array<std::uint8_t, 2> length;
  co_await asio::async_read(socket, asio::buffer(length), asio::use_awaitable);
  Bytes message(length[0] << 8 | length[1]);
  co_await asio::async_read(socket, asio::buffer(message), asio::use_awaitable);
  co_return message;
}

// Whether the peer has closed `socket` (the next read ends the stream), after reading and
// dropping whatever came before.
inline asio::awaitable<bool> sees_end_of_stream(tcp::socket& socket) {
  std::vector<std::uint8_t> sink(4096);
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(
        asio::buffer(sink), asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return ec == asio::error::eof || ec == asio::error::connection_reset;
  }
}

// The other end of a handshake, driven by hand over a plain socket.
struct RawPeer {
  RawPeer(tcp::socket s, noise::Role role, const crypto::KeyPair& keys)
      : socket(std::move(s)),
        handshake(role, keys, crypto::testing::bytes_of(kPrologue), crypto::x25519_generate()) {}

  tcp::socket socket;
  noise::Handshake handshake;
};

// The channel that `peer`'s finished handshake opens on its socket, which it takes; fails when
// the handshake is not finished. A socket closed meanwhile gives a channel that fails to send
// and receive.
inline Result<SecureChannel> channel_of(RawPeer& peer) {
  Result<noise::Transport> keys = peer.handshake.split();
  if (!keys.ok()) return keys.status();
  std::error_code closed;
  tcp::endpoint other = peer.socket.remote_endpoint(closed);
  auto socket = std::make_shared<tcp::socket>(std::move(peer.socket));
  return SecureChannel{SecureReader(socket, std::move(keys->receive)),
                       SecureWriter(socket, std::move(keys->send)),
                       storage::device_id_from_key(keys->remote_static), other};
}

}  // namespace vq::secure::testing

#endif  // VQ_CORE_SECURE_TEST_PEERS_H_
