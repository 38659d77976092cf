/*
 * Checks, on real connected sockets, that tune_peer_socket leaves every option at the value
 * derived from KeepAlive, and that the default KeepAlive gives up on a vanished peer within a
 * minute.
 */
#include "core/secure/peer_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <chrono>

#include "core/secure/test_peers.h"

namespace vq::secure {
namespace {

using namespace std::chrono_literals;

// Starts at -1 so that a failed read cannot pass as a plausible value; the getsockopt result is
// itself expected to be 0.
int int_option(asio::ip::tcp::socket& socket, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(::getsockopt(socket.native_handle(), level, name, &value, &size), 0);
  return value;
}

// Linux resends unacknowledged data for about fifteen minutes and sends no keep-alive probe
// meanwhile: only the user timeout ends such a connection to a vanished device in time.
TEST(TunePeerSocket, GivesUpOnASilentPeerWithinTheKeepAliveSpanWhetherOrNotDataIsPending) {
  struct Case {
    KeepAlive keep_alive;
    int user_timeout_ms;
  };
  // The default expects a 60 000 ms user timeout. The shorter timing expects 9 000 ms, which
  // matches 1 s + 4 × 2 s.
  const Case cases[] = {{KeepAlive{}, 60'000}, {KeepAlive{1s, 2s, 4}, 9'000}};
  asio::io_context io;
  for (const Case& c : cases) {
    auto [socket, accepted] = testing::connected_sockets(io);
    tune_peer_socket(socket, c.keep_alive);
    SCOPED_TRACE(c.user_timeout_ms);
    EXPECT_EQ(int_option(socket, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(int_option(socket, SOL_SOCKET, SO_KEEPALIVE), 1);
    // The idle and interval counts are compared unconverted, as the kernel keeps these two options
    // in seconds.
    EXPECT_EQ(int_option(socket, IPPROTO_TCP, TCP_KEEPIDLE), c.keep_alive.idle.count());
    EXPECT_EQ(int_option(socket, IPPROTO_TCP, TCP_KEEPINTVL), c.keep_alive.interval.count());
    EXPECT_EQ(int_option(socket, IPPROTO_TCP, TCP_KEEPCNT), c.keep_alive.probes);
    EXPECT_EQ(int_option(socket, IPPROTO_TCP, TCP_USER_TIMEOUT), c.user_timeout_ms);
  }
}

TEST(KeepAlive, AVanishedDeviceIsGivenUpWithinAMinute) {
  EXPECT_LE(give_up_after(KeepAlive{}), 60s);
}

}  // namespace
}  // namespace vq::secure
