#include "core/node/tcp_relay.h"

#include <gtest/gtest.h>

#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <string>
#include <system_error>

#include "core/node/sockets.h"
#include "core/node/test_engines.h"

namespace vq::node {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using testing::TcpRelay;
using testing::TestEngines;

// When `socket` next reads the end of the stream, after `expected` bytes.
asio::awaitable<Clock::time_point> read_to_end(tcp::socket& socket, const std::string& expected) {
  std::string got(expected.size(), '\0');
  co_await asio::async_read(socket, asio::buffer(got), asio::use_awaitable);
  EXPECT_EQ(got, expected);
  char more = 0;
  std::error_code ec;
  co_await socket.async_read_some(asio::buffer(&more, 1),
                                  asio::redirect_error(asio::use_awaitable, ec));
  EXPECT_EQ(ec, asio::error::eof);
  co_return Clock::now();
}

// A relay that holds bytes back passes each on no sooner than its delay after it came, in
// order, and the end of each direction as late after it came, though no bytes came before it
// then; its connections to the target come from the address it was given.
TEST(TcpRelay, HoldsEachByteAndEachEndBackByItsDelay) {
  constexpr std::chrono::milliseconds kDelay = 300ms;
  TestEngines t;
  Result<tcp::acceptor> target = bind_listener(t.io().get_executor(), 0);
  ASSERT_TRUE(target.ok());
  const tcp::endpoint to(asio::ip::make_address_v4("127.0.0.1"), target->local_endpoint().port());
  TcpRelay relay(t.io(), to, {kDelay, asio::ip::make_address("127.0.0.7")});

  auto exchange = [&]() -> asio::awaitable<void> {
    tcp::socket dialler(t.io());
    co_await dialler.async_connect(relay.address(), asio::use_awaitable);
    tcp::socket accepted = co_await target->async_accept(asio::use_awaitable);
    EXPECT_EQ(accepted.remote_endpoint().address(), asio::ip::make_address("127.0.0.7"));

    const Clock::time_point sent = Clock::now();
    co_await asio::async_write(dialler, asio::buffer(std::string("one")), asio::use_awaitable);
    co_await asio::async_write(dialler, asio::buffer(std::string("two")), asio::use_awaitable);
    std::string first(6, '\0');
    co_await asio::async_read(accepted, asio::buffer(first), asio::use_awaitable);
    EXPECT_EQ(first, "onetwo");
    EXPECT_GE(Clock::now() - sent, kDelay);

    // The end comes alone, long after the bytes before it were passed on.
    const Clock::time_point ended = Clock::now();
    dialler.shutdown(tcp::socket::shutdown_send);
    EXPECT_GE(co_await read_to_end(accepted, ""), ended + kDelay);

    const Clock::time_point answered = Clock::now();
    co_await asio::async_write(accepted, asio::buffer(std::string("back")), asio::use_awaitable);
    accepted.shutdown(tcp::socket::shutdown_send);
    EXPECT_GE(co_await read_to_end(dialler, "back"), answered + kDelay);
  };
  t.run(exchange());
}

}  // namespace
}  // namespace vq::node
