// Greeting floods against a real listener: a host with many addresses (loopback 127.1.x.y)
// churns connections at it, each reopened at once when it ends, while real devices greet beside
// it. The churn costs the churner: the devices get their sessions, and the bounds hold.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/async/as_tuple.h"
#include "core/node/accept.h"
#include "core/node/dial.h"
#include "core/node/test_engines.h"
#include "core/secure/peer_socket.h"
#include "core/secure/test_peers.h"
#include "core/storage/ids.h"

namespace vq::node {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using std::chrono::milliseconds;
using testing::TestEngine;
using testing::TestEngines;
using wire::Frame;

// What each connection of a flood does once connected, until the listener closes it or it
// closes itself after `closes_after`.
enum class Caller {
  kBare,           // sends nothing
  kHalfHandshake,  // sends the first message of a handshake, then nothing
  kOneByte,        // sends one byte, the first of a message's length, then nothing
};

struct FloodPlan {
  const char* name;
  std::size_t addresses;
  std::size_t each;  // connections at once from each address
  Caller caller;
  std::optional<milliseconds> closes_after;
};

// How a test's name shows a plan.
void PrintTo(const FloodPlan& plan, std::ostream* os) { *os << plan.name; }

// The flooding address `n`: 127.1.{n / 250}.{n % 250 + 1}.
std::string flooding_address(std::size_t n) {
  return "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

// A host flooding `target` as `plan` says, as fast as it connects: each connection reopened at
// once when it ends. It runs on the engine's own event loop, so that it floods as fast as the
// engine can take it however busy the machine is, never a thread that outruns the engine. Stops
// when destroyed: each caller ends at its next step, its socket closed.
class Flood {
 public:
  Flood(asio::io_context& io, tcp::endpoint target, const FloodPlan& plan) {
    for (std::size_t a = 0; a < plan.addresses; ++a) {
      addresses_.push_back(flooding_address(a));
      for (std::size_t n = 0; n < plan.each; ++n, ++state_->callers) {
        asio::co_spawn(io, connect_again_and_again(state_, target, addresses_.back(), plan),
                       asio::detached);
      }
    }
  }
  ~Flood() {
    state_->stopped = true;
    for (tcp::socket* socket : state_->open) socket->close();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  const std::vector<std::string>& addresses() const { return addresses_; }
  // Connections opened so far.
  std::uint64_t opened() const { return state_->opened; }
  // Whether every caller of the flood has connected once.
  bool all_connected() const { return state_->connected == state_->callers; }

 private:
  // What the callers share with the flood, and keep while they run after it.
  struct State {
    bool stopped = false;
    std::size_t callers = 0;
    std::size_t connected = 0;  // callers that have connected once
    std::uint64_t opened = 0;
    std::set<tcp::socket*> open;  // each caller's socket while it has one
  };

  static asio::awaitable<void> connect_again_and_again(std::shared_ptr<State> state,
                                                       tcp::endpoint target, std::string from,
                                                       FloodPlan plan) {
    auto executor = co_await asio::this_coro::executor;
    const auto source = tcp::endpoint(asio::ip::make_address(from), 0);
    // A handshake's first message: an ephemeral key, whose answer this caller never reads.
    const crypto::KeyPair ephemeral = crypto::x25519_generate();
    const std::vector<std::uint8_t> first = secure::testing::framed(
        secure::testing::Bytes(ephemeral.public_key.begin(), ephemeral.public_key.end()));
    const std::size_t sending = plan.caller == Caller::kHalfHandshake ? first.size()
                                : plan.caller == Caller::kOneByte     ? 1
                                                                      : 0;
    std::vector<std::uint8_t> sink(256);
    bool connected = false;  // this caller has connected once
    while (!state->stopped) {
      tcp::socket socket(executor);
      state->open.insert(&socket);
      std::error_code ec;
      socket.open(tcp::v4(), ec);
      if (!ec) socket.bind(source, ec);
      if (!ec) std::tie(ec) = co_await socket.async_connect(target, async::kAsTuple);
      if (ec) {
        // Out of ports or descriptors for a moment: a host tries again a moment later.
        state->open.erase(&socket);
        asio::steady_timer pause(executor, 1ms);
        co_await pause.async_wait(async::kAsTuple);
        continue;
      }
      ++state->opened;
      if (!std::exchange(connected, true)) ++state->connected;
      if (sending > 0) {
        // A write the listener refused shows as the end of the connection below.
        co_await asio::async_write(socket, asio::buffer(first.data(), sending), async::kAsTuple);
      }
      auto until_closed = [&]() -> asio::awaitable<void> {
        for (;;) {
          auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(sink), async::kAsTuple);
          if (read_ec) co_return;
        }
      };
      if (plan.closes_after) {
        asio::steady_timer closing(executor, *plan.closes_after);
        auto closed = until_closed();
        auto ended = co_await (std::move(closed) || closing.async_wait(async::kAsTuple));
        if (ended.index() == 1) {
          // It hangs up and dials again once the listener has closed its side too: a
          // connection in the listener's queue of those not yet accepted ends only when taken
          // from it, so the flood runs as fast as the listener takes its connections, not
          // faster than a busy machine lets it.
          socket.shutdown(tcp::socket::shutdown_send, ec);
          co_await until_closed();
        }
        // A reset for the last word: no port of the flood waits out TIME_WAIT.
        socket.set_option(asio::socket_base::linger(true, 0), ec);
      } else {
        co_await until_closed();
      }
      state->open.erase(&socket);
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::string> addresses_;
};

const FloodPlan kFloods[] = {
    {"HalfHandshakesFrom64Addresses", 64, 1, Caller::kHalfHandshake, std::nullopt},
    {"HalfHandshakesFrom72Addresses", 72, 1, Caller::kHalfHandshake, std::nullopt},
    {"HalfHandshakesFrom240Addresses", 240, 1, Caller::kHalfHandshake, std::nullopt},
    {"HalfHandshakesFrom8AddressesWith8Each", 8, 8, Caller::kHalfHandshake, std::nullopt},
    {"BareConnectionsFrom240Addresses", 240, 1, Caller::kBare, std::nullopt},
    {"OneByteClosedAfterATenthFrom240Addresses", 240, 1, Caller::kOneByte, 100ms},
    {"OneByteHeldTwoSecondsFrom240Addresses", 240, 1, Caller::kOneByte, 2s},
};

class GreetingFloodTest : public ::testing::TestWithParam<FloodPlan> {
 protected:
  // Where the devices dial from: the engine's own dial, and the device dialled by hand.
  static constexpr const char* kDevice = "127.0.0.1";
  static constexpr const char* kSlowDevice = "127.0.0.2";

  // How an attempt of a device ended.
  enum class Attempt { kSession, kRefusedAtOnce, kTimedOut };

  // The device `device` dials `to` as the engine does and, once `to` holds its session, hangs
  // up and waits until `to` no longer does.
  Attempt dial(TestEngine& device, TestEngine& to) {
    Result<PeerConnection> connected =
        t_.run(connect_peer(device.node, to.address(), to.id(), wire::ConnectionKind::kChat));
    if (!connected.ok()) return refused_at_once(connected.status());
    t_.run_until([&] { return to.online(device.id()); }, "the device's session");
    connected->channel.writer.close_connection();
    t_.run_until([&] { return !to.online(device.id()); }, "the device's session ended");
    return Attempt::kSession;
  }

  // A device whose every write leaves 40 ms late, as a phone's on a poor Wi-Fi, dials `to` from
  // kSlowDevice with `keys`: the handshake and the hello by hand, then as `dial`.
  Attempt dial_slowly(TestEngine& to, const crypto::KeyPair& keys) {
    const std::string id = storage::device_id_from_key(keys.public_key);
    auto greet = [&]() -> asio::awaitable<std::optional<Status>> {
      tcp::socket socket(co_await asio::this_coro::executor);
      socket.open(tcp::v4());
      socket.bind({asio::ip::make_address(kSlowDevice), 0});
      co_await socket.async_connect(to.address(), asio::use_awaitable);
      secure::testing::RawPeer device(std::move(socket), noise::Role::kInitiator, keys);
      asio::steady_timer late(device.socket.get_executor());
      auto after_a_while = [&late]() -> asio::awaitable<void> {
        late.expires_after(40ms);
        co_await late.async_wait(asio::use_awaitable);
      };
      try {
        co_await after_a_while();
        co_await secure::testing::put(
            device.socket, secure::testing::framed(*device.handshake.create_message1({})));
        secure::testing::Bytes second = co_await secure::testing::get_message(device.socket);
        if (!device.handshake.consume_message2(second).ok()) co_return Status::error("message 2");
        co_await after_a_while();
        co_await secure::testing::put(
            device.socket, secure::testing::framed(*device.handshake.create_message3({})));
      } catch (const std::system_error& e) {
        co_return secure::status_of(e.code());
      }
      Result<secure::SecureChannel> opened = secure::testing::channel_of(device);
      if (!opened.ok()) co_return opened.status();
      secure::SecureChannel channel = std::move(*opened);
      co_await after_a_while();
      Frame hello{Frame::Hello{make_hello(*b_.node, wire::ConnectionKind::kChat)}};
      if (Status sent = co_await channel.writer.send_frame(hello); !sent.ok()) co_return sent;
      Result<std::optional<Frame>> welcome = co_await channel.reader.recv_frame();
      if (!welcome.ok()) co_return welcome.status();
      if (!*welcome || !std::holds_alternative<Frame::Welcome>((*welcome)->value)) {
        co_return Status::error("no welcome");
      }
      sessions_.push_back(std::move(channel));
      co_return std::nullopt;
    };
    std::optional<Status> failed = t_.run(greet());
    if (failed) return refused_at_once(*failed);
    t_.run_until([&] { return to.online(id); }, "the slow device's session");
    sessions_.back().writer.close_connection();
    sessions_.clear();
    t_.run_until([&] { return !to.online(id); }, "the slow device's session ended");
    return Attempt::kSession;
  }

  // A failed attempt fails fast: the listener closed the connection, nothing timed out.
  Attempt refused_at_once(const Status& failure) {
    failures_ += failure.to_string() + "; ";
    return failure.kind() == ErrorKind::kTimedOut ? Attempt::kTimedOut : Attempt::kRefusedAtOnce;
  }

  TestEngines t_;
  // However busy the machine, a device's attempt ends by being let in or turned away, never by
  // a limit of its own: the flood shares the listener's event loop.
  static void patient(NodeOptions& o) {
    o.tuning.tcp_connect_limit = o.tuning.handshake_limit = o.tuning.answer_limit =
        o.tuning.first_frame_limit = std::chrono::minutes(2);
  }
  TestEngine& b_ = t_.add("bravo", [](NodeOptions& o) {
    patient(o);
    o.listen = false;
  });
  std::vector<secure::SecureChannel> sessions_;
  std::string failures_;  // what each failed attempt said
};

// Once every flooding address has had its try (it holds a slot, or was made to cool), a device
// that dials as the engine does and one whose writes leave 40 ms late each get their session on
// at least 14 of 15 attempts, each made as soon as the listener has room for a newcomer, since
// the flood's first connections may all be young still (a real device that finds none dials
// again later); an attempt that fails is closed at once, and none is pushed out once in. Meanwhile
// no address holds more than its 8, no more than 64 greet at once, and the listener keeps no more
// connections open than those and the sessions.
TEST_P(GreetingFloodTest, DevicesGetTheirSessionsWhileAHostChurnsFromManyAddresses) {
  const FloodPlan& plan = GetParam();
  // No address comes back from cooling while the test runs, however long the machine makes it:
  // what comes back is shown by the pool's model (slots_test.cpp).
  TestEngine& c = t_.add("charlie", [](NodeOptions& o) {
    patient(o);
    o.tuning.greeting_cooling = std::chrono::hours(1);
  });
  Flood flood(t_.io(), c.address(), plan);
  const Slots& greetings = c.node->greetings;
  // The flood's first moments are its own: until each of its callers has had its try, a device
  // may be turned away.
  std::size_t had_its_try = 0;  // the flooding addresses that hold a slot or cool, in order
  t_.run_until(
      [&] {
        if (!flood.all_connected()) return false;
        // Once there, an address stays: it cools when its slot ends, and cools a minute.
        const std::vector<std::string>& all = flood.addresses();
        while (had_its_try < all.size() &&
               (greetings.held(all[had_its_try]) > 0 || greetings.cools(all[had_its_try]))) {
          ++had_its_try;
        }
        return had_its_try == all.size();
      },
      "every flooding address holding a slot or cooling");
  // A device from `from` would be let in now: a slot is free to it, or one had its fair chance.
  auto room_for = [&](const char* from) {
    t_.run_until(
        [&] {
          return greetings.would_take({{from}, Slots::WhenFull::kDropFurthestBehind});
        },
        "room for a device");
  };

  const crypto::KeyPair slow_keys = secure::testing::key_pair(9);
  constexpr int kAttempts = 15;
  int sessions = 0;
  int slow_sessions = 0;
  const std::uint64_t opened_before = flood.opened();
  for (int i = 0; i < kAttempts; ++i) {
    room_for(kDevice);
    Attempt attempt = dial(b_, c);
    sessions += attempt == Attempt::kSession;
    EXPECT_NE(attempt, Attempt::kTimedOut) << failures_;
    room_for(kSlowDevice);
    Attempt slow = dial_slowly(c, slow_keys);
    slow_sessions += slow == Attempt::kSession;
    EXPECT_NE(slow, Attempt::kTimedOut) << failures_;

    EXPECT_LE(greetings.held(), kMaxGreetings);
    for (const std::string& a : flood.addresses()) {
      EXPECT_LE(greetings.held(a), kMaxGreetingsPerAddress) << a;
    }
    // Greeting slots, the sessions, and refused connections the engine is closing.
    EXPECT_LE(testing::accepted_connections(c).size(), kMaxGreetings + 2 + kMaxGreetings / 4);
  }
  EXPECT_GE(sessions, kAttempts - 1) << failures_;
  EXPECT_GE(slow_sessions, kAttempts - 1) << failures_;
  EXPECT_GT(flood.opened(), opened_before) << "the flood went on throughout";
}

INSTANTIATE_TEST_SUITE_P(Floods, GreetingFloodTest, ::testing::ValuesIn(kFloods),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::node
