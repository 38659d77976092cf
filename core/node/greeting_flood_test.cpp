// Greeting floods against a real listener: a host with many addresses (loopback 127.1.x.y)
// churns connections at it, each reopened at once when it ends, or greets slowly on each, or
// holds every slot with transfers waiting for their offers while another host greets now and
// then, while real devices greet beside it, one over a slow link. The devices get their sessions
// at once, a device whose attempt was lost gets its at its redial, the user is told who holds
// every slot, and the bounds hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/async/as_tuple.h"
#include "core/async/race.h"
#include "core/node/accept.h"
#include "core/node/dial.h"
#include "core/node/new_devices.h"
#include "core/node/standing.h"
#include "core/node/tcp_relay.h"
#include "core/node/test_engines.h"
#include "core/secure/message_encoder.h"
#include "core/secure/peer_socket.h"
#include "core/secure/test_peers.h"
#include "core/storage/ids.h"

namespace vq::node {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using std::chrono::milliseconds;
using testing::TcpRelay;
using testing::TestEngine;
using testing::TestEngines;
using testing::TestLayer;
using wire::Frame;

// What each connection of a flood does once connected, until the listener closes it or it
// closes itself after `closes_after`.
enum class Caller {
  kBare,           // sends nothing
  kHalfHandshake,  // sends the first message of a handshake, then nothing
  kOneByte,        // sends one byte, the first of a message's length, then nothing
  // A whole greeting, slowly: the handshake's first and last messages and a hello, each 0.8 to
  // 0.9 s after the last (never a second without a step); it hangs up on the answer.
  kSlowGreeting,
  // A whole greeting at once, its hello for a transfer: welcomed, it sends no offer, and holds
  // its greeting until the listener ends it at the offer's limit.
  kHeldTransfer,
  // A whole greeting at once, hung up on the answer.
  kGreetingAtOnce,
};

// Whether a caller greets, handshake and hello, rather than only connecting.
bool greets(Caller caller) {
  return caller == Caller::kSlowGreeting || caller == Caller::kHeldTransfer ||
         caller == Caller::kGreetingAtOnce;
}

// The keys of a flood's greetings: a fresh one each time, or one kept by each caller.
enum class Keys { kFresh, kKept };

struct FloodPlan {
  const char* name;
  std::size_t addresses;
  std::size_t each;  // connections at once from each address
  Caller caller;
  std::optional<milliseconds> closes_after = std::nullopt;
  Keys keys = Keys::kFresh;
  // How long a caller waits before it dials again once its connection ended: at once unless
  // given, or for a while drawn between the two.
  std::pair<milliseconds, milliseconds> redial{0ms, 0ms};
  std::size_t first_address = 0;  // its addresses are flooding_address(first_address) on
};

// How a test's name shows a plan.
void PrintTo(const FloodPlan& plan, std::ostream* os) { *os << plan.name; }

// The flooding address `n`: 127.1.{n / 250}.{n % 250 + 1}.
std::string flooding_address(std::size_t n) {
  return "127.1." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

// A host flooding `target` as `plan` says, as fast as it connects: each connection reopened at
// once when it ends. Its slow greetings say `hello`. It runs on the engine's own event loop, so
// that it floods as fast as the engine can take it however busy the machine is, never a thread
// that outruns the engine. Stops when destroyed: each caller ends at its next step, what it
// waits on closed.
class Flood {
 public:
  Flood(asio::io_context& io, tcp::endpoint target, const FloodPlan& plan, wire::Hello hello) {
    for (std::size_t a = 0; a < plan.addresses; ++a) {
      addresses_.push_back(flooding_address(plan.first_address + a));
      for (std::size_t n = 0; n < plan.each; ++n) {
        const std::size_t caller = state_->callers++;
        asio::co_spawn(
            io, connect_again_and_again(state_, caller, target, addresses_.back(), plan, hello),
            asio::detached);
      }
    }
  }
  ~Flood() {
    state_->stopped = true;
    for (auto& [caller, stop] : state_->stops) stop();
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  const std::vector<std::string>& addresses() const { return addresses_; }
  // Connections opened so far.
  std::uint64_t opened() const { return state_->opened; }
  // Whether every caller of the flood has connected once.
  bool all_connected() const { return state_->connected == state_->callers; }
  std::size_t callers() const { return state_->callers; }
  // Greetings whose hello was answered so far.
  std::uint64_t answered() const { return state_->answered; }

 private:
  // What the callers share with the flood, and keep while they run after it.
  struct State {
    bool stopped = false;
    std::size_t callers = 0;
    std::size_t connected = 0;  // callers that have connected once
    std::uint64_t opened = 0;
    // Greetings whose hello was answered: welcomed, or refused once the bounds on new devices
    // are reached.
    std::uint64_t answered = 0;
    // What ends each caller's present wait, by the caller's number; closing and cancelling
    // only, so that it ends at its next step.
    std::map<std::size_t, std::function<void()>> stops;
  };

  // A greeting on `socket` with `keys`, saying `hello`, as `caller` greets: slowly, each
  // message 0.8 to 0.9 s after the last, or at once. Ends once answered (welcomed or refused),
  // or, for a held transfer, once the listener ends it; or once closed. `stop` is kept to what
  // ends its wait.
  static asio::awaitable<void> greet(tcp::socket& socket, Caller how, const crypto::KeyPair& keys,
                                     const wire::Hello& hello, std::minstd_rand& random,
                                     std::function<void()>& stop, std::uint64_t& answered) {
    asio::steady_timer pace(socket.get_executor());
    secure::testing::RawPeer caller(std::move(socket), noise::Role::kInitiator, keys);
    // Waits a pace; false when the listener closed the connection meanwhile (nothing else comes
    // from it then), so that the caller dials again at once, as a host watching its
    // connections does.
    auto paced = [&]() -> asio::awaitable<bool> {
      if (how != Caller::kSlowGreeting) co_return true;
      pace.expires_after(milliseconds(std::uniform_int_distribution<int>(800, 900)(random)));
      auto waited = pace.async_wait(async::kAsTuple);
      auto closed = caller.socket.async_wait(tcp::socket::wait_read, async::kAsTuple);
      auto first = co_await (std::move(waited) || std::move(closed));
      co_return first.index() == 0;
    };
    stop = [&] {
      std::error_code ec;
      caller.socket.close(ec);
      pace.cancel();
    };
    try {
      if (!co_await paced()) co_return;
      co_await secure::testing::put(caller.socket,
                                    secure::testing::framed(*caller.handshake.create_message1({})));
      secure::testing::Bytes second = co_await secure::testing::get_message(caller.socket);
      if (!caller.handshake.consume_message2(second).ok()) co_return;
      if (!co_await paced()) co_return;
      co_await secure::testing::put(caller.socket,
                                    secure::testing::framed(*caller.handshake.create_message3({})));
    } catch (const std::system_error&) {
      co_return;  // closed by the listener, or by the flood's end
    }
    // Its hello, sealed by hand, and the answer read as it came: a channel's buffers for one
    // frame each way would cost the sanitizer build two large mappings every greeting.
    Result<noise::Transport> transport = caller.handshake.split();
    if (!transport.ok()) co_return;
    std::string text;
    wire::write_frame_json(Frame{Frame::Hello{hello}}, text);
    secure::MessageEncoder sealed(std::move(transport->send), secure::kMaxWireMessage);
    Result<std::size_t> taken =
        sealed.add_json(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    if (!taken.ok() || *taken != text.size()) co_return;
    const secure::testing::Bytes message(sealed.batch().begin(), sealed.batch().end());
    try {
      if (!co_await paced()) co_return;
      co_await secure::testing::put(caller.socket, message);
      co_await secure::testing::get_message(caller.socket);
      ++answered;  // it hangs up on the answer, whatever it is, unless it holds a transfer
      std::array<std::uint8_t, 64> sink{};
      while (how == Caller::kHeldTransfer) {
        co_await caller.socket.async_read_some(asio::buffer(sink), asio::use_awaitable);
      }
    } catch (const std::system_error&) {
      // closed by the listener, or by the flood's end
    }
  }

  // Waits as long as `plan` says before its caller dials again, unless the flood has stopped;
  // `stop` is kept to what ends the wait.
  static asio::awaitable<void> pause_before_redial(const State& state, const FloodPlan& plan,
                                                   std::minstd_rand& random,
                                                   std::function<void()>& stop) {
    stop = [] {};
    auto [least, most] = plan.redial;
    if (most == 0ms || state.stopped) co_return;
    asio::steady_timer pause(co_await asio::this_coro::executor,
                             milliseconds(std::uniform_int_distribution<std::int64_t>(
                                 least.count(), most.count())(random)));
    stop = [&pause] { pause.cancel(); };
    co_await pause.async_wait(async::kAsTuple);
    stop = [] {};
  }

  static asio::awaitable<void> connect_again_and_again(std::shared_ptr<State> state, std::size_t me,
                                                       tcp::endpoint target, std::string from,
                                                       FloodPlan plan, wire::Hello hello) {
    auto executor = co_await asio::this_coro::executor;
    const auto source = tcp::endpoint(asio::ip::make_address(from), 0);
    std::minstd_rand random(static_cast<std::uint32_t>(me));
    const crypto::KeyPair kept = crypto::x25519_generate();
    // A handshake's first message: an ephemeral key, whose answer this caller never reads.
    const crypto::KeyPair ephemeral = crypto::x25519_generate();
    const std::vector<std::uint8_t> first = secure::testing::framed(
        secure::testing::Bytes(ephemeral.public_key.begin(), ephemeral.public_key.end()));
    const std::size_t sending = plan.caller == Caller::kHalfHandshake ? first.size()
                                : plan.caller == Caller::kOneByte     ? 1
                                                                      : 0;
    std::vector<std::uint8_t> sink(256);
    bool connected = false;  // this caller has connected once
    std::function<void()>& stop = state->stops[me];
    while (!state->stopped) {
      tcp::socket socket(executor);
      stop = [&socket] {
        std::error_code ec;
        socket.close(ec);
      };
      std::error_code ec;
      socket.open(tcp::v4(), ec);
      if (!ec) socket.bind(source, ec);
      if (!ec) std::tie(ec) = co_await socket.async_connect(target, async::kAsTuple);
      if (ec) {
        // Out of ports or descriptors for a moment: a host tries again a moment later.
        asio::steady_timer pause(executor, 1ms);
        stop = [&pause] { pause.cancel(); };
        co_await pause.async_wait(async::kAsTuple);
        continue;
      }
      ++state->opened;
      if (!std::exchange(connected, true)) ++state->connected;
      if (greets(plan.caller)) {
        const crypto::KeyPair fresh = crypto::x25519_generate();
        co_await greet(socket, plan.caller, plan.keys == Keys::kKept ? kept : fresh, hello, random,
                       stop, state->answered);
        co_await pause_before_redial(*state, plan, random, stop);
        continue;
      }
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
      co_await pause_before_redial(*state, plan, random, stop);
    }
    stop = [] {};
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
    {"SlowGreetingsFrom8AddressesWith8Each", 8, 8, Caller::kSlowGreeting, std::nullopt},
    {"SlowGreetingsFrom8AddressesWith8EachKeysKept", 8, 8, Caller::kSlowGreeting, std::nullopt,
     Keys::kKept},
    {"SlowGreetingsFrom16AddressesWith8Each", 16, 8, Caller::kSlowGreeting, std::nullopt},
    {"SlowGreetingsFrom16AddressesWith8EachKeysKept", 16, 8, Caller::kSlowGreeting, std::nullopt,
     Keys::kKept},
    {"SlowGreetingsFrom32AddressesWith8Each", 32, 8, Caller::kSlowGreeting, std::nullopt},
    {"SlowGreetingsFrom32AddressesWith8EachKeysKept", 32, 8, Caller::kSlowGreeting, std::nullopt,
     Keys::kKept},
    {"SlowGreetingsFrom64AddressesWith2Each", 64, 2, Caller::kSlowGreeting, std::nullopt},
    {"SlowGreetingsFrom64AddressesWith2EachKeysKept", 64, 2, Caller::kSlowGreeting, std::nullopt,
     Keys::kKept},
    {"SlowGreetingsFrom240Addresses", 240, 1, Caller::kSlowGreeting, std::nullopt},
    {"SlowGreetingsFrom240AddressesKeysKept", 240, 1, Caller::kSlowGreeting, std::nullopt,
     Keys::kKept},
    // More greetings than slots, every one welcomed (so no address ever cools): every slot is
    // held, one greeting of each address is shielded, and the devices take others' places.
    {"SlowGreetingsFrom41AddressesWith8EachKeysKept", 41, 8, Caller::kSlowGreeting, std::nullopt,
     Keys::kKept},
};

// Half handshakes from more addresses, 8 each, than there are slots: every slot held.
const FloodPlan kFullPool = {"HalfHandshakesFrom48AddressesWith8Each", 48, 8,
                             Caller::kHalfHandshake, std::nullopt};

// The flood that kept a device on a slow link out: 40 addresses, 8 each, hold every slot with
// transfers welcomed and waiting for their offers, each dialling again a tenth of a second after
// its connection ended; 200 more greet at once, one connection each, holding nothing between,
// and dial again 5 to 15 s later, each greeting taking the place of another's.
const FloodPlan kHeldTransfers = {.name = "HeldTransfersFrom40AddressesWith8Each",
                                  .addresses = 40,
                                  .each = 8,
                                  .caller = Caller::kHeldTransfer,
                                  .keys = Keys::kKept,
                                  .redial = {100ms, 100ms}};
const FloodPlan kGreetingsNowAndThen = {.name = "GreetingsAtOnceFrom200AddressesNowAndThen",
                                        .addresses = 200,
                                        .each = 1,
                                        .caller = Caller::kGreetingAtOnce,
                                        .keys = Keys::kKept,
                                        .redial = {5s, 15s},
                                        .first_address = kHeldTransfers.addresses};

// The listener's transfer side as the greeting slots see it (the transfers are a layer above):
// a transfer connection keeps its greeting until its offer comes, its caller hangs up or the
// offer's limit passes, and gives way as a greeting does.
asio::awaitable<void> await_offer(std::shared_ptr<Node> node, secure::SecureChannel channel,
                                  wire::Hello, Slot greeting) {
  greeting.on_displaced([&channel] { channel.writer.close_connection(); });
  co_await async::with_timeout(node->options.tuning.offer_limit, channel.reader.recv_frame());
}

TestLayer awaiting_offers() {
  TestLayer layer;
  layer.start = [](TestEngine&, asio::any_io_executor executor, asio::thread_pool& blocking,
                   NodeOptions options, NodeHooks hooks) {
    hooks.serve_transfer = await_offer;
    return Node::start(std::move(executor), blocking, std::move(options), std::move(hooks));
  };
  return layer;
}

class FloodTest : public ::testing::Test {
 protected:
  // Where the devices dial from: the engine's own dial (127.0.0.1), the device whose writes
  // leave late, the saved device, the devices that lose an attempt (127.0.0.4 and 5), and the
  // device on a slow link.
  static constexpr const char* kSlowDevice = "127.0.0.2";
  static constexpr const char* kSavedDevice = "127.0.0.3";
  static constexpr const char* kSlowLinkDevice = "127.0.0.6";

  // How an attempt of a device ended.
  enum class Attempt { kSession, kRefusedAtOnce, kTimedOut };

  // The device `device` dials `to` as the engine does, at `via` when given (a relay before
  // `to`), and, once `to` holds its session, hangs up and waits until `to` no longer does.
  Attempt dial(TestEngine& device, TestEngine& to,
               std::optional<tcp::endpoint> via = std::nullopt) {
    Result<PeerConnection> connected = t_.run(connect_peer(device.node, via.value_or(to.address()),
                                                           to.id(), wire::ConnectionKind::kChat));
    if (!connected.ok()) return refused_at_once(connected.status());
    t_.run_until([&] { return to.online(device.id()); }, "the device's session");
    connected->channel.writer.close_connection();
    t_.run_until([&] { return !to.online(device.id()); }, "the device's session ended");
    return Attempt::kSession;
  }

  // A device with `keys`, each of whose writes leaves `late` late (a phone's on a poor Wi-Fi:
  // 40 ms), dials `to` from `from`: the handshake and the hello by hand, then as `dial`.
  Attempt dial_by_hand(TestEngine& to, const crypto::KeyPair& keys, const char* from,
                       milliseconds late) {
    const std::string id = storage::device_id_from_key(keys.public_key);
    auto greet = [&]() -> asio::awaitable<std::optional<Status>> {
      tcp::socket socket(co_await asio::this_coro::executor);
      socket.open(tcp::v4());
      socket.bind({asio::ip::make_address(from), 0});
      co_await socket.async_connect(to.address(), asio::use_awaitable);
      secure::testing::RawPeer device(std::move(socket), noise::Role::kInitiator, keys);
      asio::steady_timer timer(device.socket.get_executor());
      auto after_a_while = [&timer, late]() -> asio::awaitable<void> {
        timer.expires_after(late);
        co_await timer.async_wait(asio::use_awaitable);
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
    t_.run_until([&] { return to.online(id); }, "the hand-driven device's session");
    sessions_.back().writer.close_connection();
    sessions_.clear();
    t_.run_until([&] { return !to.online(id); }, "the hand-driven device's session ended");
    return Attempt::kSession;
  }

  // A failed attempt fails fast: the listener closed the connection, nothing timed out.
  Attempt refused_at_once(const Status& failure) {
    failures_ += failure.to_string() + "; ";
    return failure.kind() == ErrorKind::kTimedOut ? Attempt::kTimedOut : Attempt::kRefusedAtOnce;
  }

  // However busy the machine, a device's attempt ends by being let in or turned away, never by
  // a limit of its own: the flood shares the listener's event loop.
  static void patient(NodeOptions& o) {
    o.tuning.tcp_connect_limit = o.tuning.handshake_limit = o.tuning.answer_limit =
        o.tuning.first_frame_limit = std::chrono::minutes(2);
  }
  // The listener: patient, and no flooding address comes back from cooling while the test runs,
  // however long the machine makes it: what comes back is shown by the pool's model
  // (greeting_pool_model_test.cpp).
  TestEngine& add_listener(const std::function<void(NodeOptions&)>& adjust = nullptr) {
    return t_.add("charlie", [&adjust](NodeOptions& o) {
      patient(o);
      o.tuning.greeting_cooling = std::chrono::hours(1);
      if (adjust) adjust(o);
    });
  }

  // The hello of a flood's greetings: for a transfer. This listener holds it until its offer,
  // which never comes, or until its caller hangs up, as a chat hello is welcomed and its session
  // ended when the caller hangs up: the greeting slots see the same, and no session is started
  // and ended for each greeting, which would cost a sanitizer build more than a busy machine
  // gives the test.
  wire::Hello flood_hello() { return make_hello(*b_.node, wire::ConnectionKind::kTransfer); }

  // Waits until every caller of `flood` has connected once, every flooding address holds a
  // slot of `greetings` or cools (unless its callers hold nothing between their greetings), and
  // greetings have had their hellos answered as many times as there are callers: the flood is
  // under way, its callers greeting again.
  void wait_until_under_way(const Flood& flood, const Slots& greetings, const FloodPlan& plan) {
    std::size_t seen = 0;  // the flooding addresses seen holding a slot or cooling, in order
    t_.run_until(
        [&] {
          if (!flood.all_connected()) return false;
          if (greets(plan.caller) && flood.answered() < flood.callers()) return false;
          if (plan.caller == Caller::kGreetingAtOnce) return true;
          const std::vector<std::string>& all = flood.addresses();
          while (seen < all.size() &&
                 (greetings.held(all[seen]) > 0 || greetings.cools(all[seen]))) {
            ++seen;
          }
          return seen == all.size();
        },
        "every flooding address holding a slot or cooling");
  }

  TestEngines t_{awaiting_offers()};
  TestEngine& b_ = t_.add("bravo", [](NodeOptions& o) {
    patient(o);
    o.listen = false;
  });
  std::vector<secure::SecureChannel> sessions_;
  std::string failures_;  // what each failed attempt said
};

class GreetingFloodTest : public FloodTest, public ::testing::WithParamInterface<FloodPlan> {};

// While a host floods from at most a /24 of addresses, a device that dials as the engine does,
// one whose writes leave 40 ms late and one the user saved before each get their session on at
// least 14 of 15 attempts, each made at once: an attempt that fails is closed at once, and none
// is pushed out once in. Meanwhile no address holds more than its 8, no more than kMaxGreetings
// greet at once, and the listener keeps no more connections open than those, the sessions and
// the refused ones it is closing.
TEST_P(GreetingFloodTest, DevicesGetTheirSessionsWhileAHostFloodsFromManyAddresses) {
  const FloodPlan& plan = GetParam();
  // Every kept key is remembered, so that every slow greeting of it is welcomed, as in the
  // attack measured, however many the flood keeps.
  TestEngine& c = add_listener([&plan](NodeOptions& o) {
    if (plan.keys == Keys::kKept) {
      o.new_devices.count = std::max(o.new_devices.count, plan.addresses * plan.each);
    }
  });
  const crypto::KeyPair saved_keys = secure::testing::key_pair(11);
  const std::string saved_id = storage::device_id_from_key(saved_keys.public_key);
  ASSERT_EQ(dial_by_hand(c, saved_keys, kSavedDevice, 0ms), Attempt::kSession) << failures_;
  save_device(*c.node, saved_id);

  Flood flood(t_.io(), c.address(), plan, flood_hello());
  const Slots& greetings = c.node->greetings;
  wait_until_under_way(flood, greetings, plan);

  const crypto::KeyPair slow_keys = secure::testing::key_pair(9);
  constexpr int kAttempts = 15;
  int sessions = 0;
  int slow_sessions = 0;
  int saved_sessions = 0;
  const std::uint64_t opened_before = flood.opened();
  auto count = [this](Attempt attempt, int& sessions_of) {
    sessions_of += attempt == Attempt::kSession;
    EXPECT_NE(attempt, Attempt::kTimedOut) << failures_;
  };
  for (int i = 0; i < kAttempts; ++i) {
    count(dial(b_, c), sessions);
    count(dial_by_hand(c, slow_keys, kSlowDevice, 40ms), slow_sessions);
    count(dial_by_hand(c, saved_keys, kSavedDevice, 0ms), saved_sessions);

    EXPECT_LE(greetings.held(), kMaxGreetings);
    for (const std::string& a : flood.addresses()) {
      EXPECT_LE(greetings.held(a), kMaxGreetingsPerAddress) << a;
    }
    // Greeting slots, the sessions of the flood's new devices and of ours, and refused
    // connections the engine is closing.
    constexpr std::size_t kClosingMargin = 16;
    EXPECT_LE(testing::accepted_connections(c).size(),
              kMaxGreetings + kMaxNewDeviceSessions + 3 + kClosingMargin);
  }
  EXPECT_GE(sessions, kAttempts - 1) << failures_;
  EXPECT_GE(slow_sessions, kAttempts - 1) << failures_;
  EXPECT_GE(saved_sessions, kAttempts - 1) << failures_;
  EXPECT_TRUE(is_saved(*c.node, saved_id));
  // The flood went on throughout: it kept every connection it opened, or opened more.
  EXPECT_TRUE(flood.opened() > opened_before || greetings.held() == flood.callers())
      << greetings.held() << " held of " << flood.callers();
}

INSTANTIATE_TEST_SUITE_P(Floods, GreetingFloodTest, ::testing::ValuesIn(kFloods),
                         [](const auto& info) { return std::string(info.param.name); });

// While every slot is held, a device whose attempt was lost after its first message, its
// connection closed or left open, gets its session at its redial, made as the engine makes it:
// the lost attempt is forgiven, and one left open gives way to the device's own redial.
TEST_F(FloodTest, ADeviceWhoseAttemptWasLostGetsInAtItsRedialWhileEverySlotIsHeld) {
  TestEngine& c = add_listener();
  Flood flood(t_.io(), c.address(), kFullPool, flood_hello());
  const Slots& greetings = c.node->greetings;
  wait_until_under_way(flood, greetings, kFullPool);
  struct Case {
    const char* lost;
    const char* from;
    bool closed;
  };
  const Case cases[] = {{"closed", "127.0.0.4", true}, {"left open", "127.0.0.5", false}};
  for (const Case& lost : cases) {
    SCOPED_TRACE(lost.lost);
    const crypto::KeyPair keys = secure::testing::key_pair(12);
    tcp::socket socket(t_.io());
    socket.open(tcp::v4());
    socket.bind({asio::ip::make_address(lost.from), 0});
    socket.connect(c.address());
    secure::testing::RawPeer attempt(std::move(socket), noise::Role::kInitiator, keys);
    t_.run(secure::testing::put(attempt.socket,
                                secure::testing::framed(*attempt.handshake.create_message1({}))));
    t_.run(secure::testing::get_message(attempt.socket));  // the listener counted the message
    if (lost.closed) {
      attempt.socket.close();
      t_.run_until([&] { return greetings.held(lost.from) == 0; }, "the lost attempt given back");
      EXPECT_FALSE(greetings.cools(lost.from)) << "a lost attempt is forgiven";
    } else {
      EXPECT_EQ(greetings.held(lost.from), 1u);
    }
    t_.run(async::sleep_for(reconnect_delay(Tuning{}, 0)));  // the engine's first redial
    t_.run_until([&] { return greetings.held() == kMaxGreetings; }, "every slot held");
    EXPECT_EQ(dial_by_hand(c, keys, lost.from, 0ms), Attempt::kSession) << failures_;
  }
}

class SlowLinkTest : public FloodTest, public ::testing::WithParamInterface<milliseconds> {};

// While transfers welcomed and waiting for their offers hold every greeting slot, and a host
// with 200 more addresses greets now and then from each, taking another's place each time, a
// device whose every byte, either way, is held back 600 ms or 1 s (round trips of 1.2 and 2 s: a
// congested Wi-Fi, a VPN) dials as the engine does and gets its session on at least 14 of 15
// attempts: its greeting, the one of its address, is spared between its messages however long
// they take. The listener lets no address cool and keeps each transfer for its offer all the
// test long, so that the holding host comes back a tenth of a second after it gave way and
// every slot is held nearly throughout: the worst the device meets, and no more handshakes than
// a busy machine keeps up with.
TEST_P(SlowLinkTest, ADeviceOnASlowLinkGetsItsSessionsWhileEverySlotIsHeld) {
  TestEngine& c = add_listener([](NodeOptions& o) {
    o.tuning.offer_limit = std::chrono::hours(1);
    o.tuning.greeting_cooling = o.tuning.greeting_cooling_spread = 0ms;
    // Every kept key is remembered, so that each greeting is welcomed.
    o.new_devices.count =
        std::max(o.new_devices.count,
                 kHeldTransfers.addresses * kHeldTransfers.each + kGreetingsNowAndThen.addresses);
  });
  Flood holding(t_.io(), c.address(), kHeldTransfers, flood_hello());
  Flood pushing(t_.io(), c.address(), kGreetingsNowAndThen, flood_hello());
  const Slots& greetings = c.node->greetings;
  wait_until_under_way(holding, greetings, kHeldTransfers);
  wait_until_under_way(pushing, greetings, kGreetingsNowAndThen);
  TcpRelay link(t_.io(), c.address(), {GetParam(), asio::ip::make_address(kSlowLinkDevice)});

  constexpr int kAttempts = 15;
  int sessions = 0;
  const std::uint64_t pushed_before = pushing.answered();
  for (int i = 0; i < kAttempts; ++i) {
    Attempt attempt = dial(b_, c, link.address());
    sessions += attempt == Attempt::kSession;
    EXPECT_NE(attempt, Attempt::kTimedOut) << failures_;
  }
  EXPECT_GE(sessions, kAttempts - 1) << failures_;
  // The flood went on throughout.
  EXPECT_GT(pushing.answered(), pushed_before);
}

INSTANTIATE_TEST_SUITE_P(HeldBack, SlowLinkTest, ::testing::Values(600ms, 1'000ms),
                         [](const auto& info) {
                           return std::to_string(info.param.count()) + "MsEachWay";
                         });

// When every slot is held and callers are turned away, the user is told so once in the notice
// gap, with how many and the flooding addresses that hold the most greetings, though many more
// are turned away after it.
TEST_F(FloodTest, TheUserIsToldOnceWhoHoldsEveryGreetingSlot) {
  TestEngine& c = add_listener(
      [](NodeOptions& o) { o.tuning.greetings_refused_notice_gap = std::chrono::hours(1); });
  Flood flood(t_.io(), c.address(), kFullPool, flood_hello());
  const std::string kPrefix = "Every greeting slot is held: ";
  auto notices = [&] {
    std::vector<std::string> found;
    for (const api::Event::Log& log : c.events_of<api::Event::Log>()) {
      if (log.message.starts_with(kPrefix)) found.push_back(log.message);
    }
    return found;
  };
  t_.run_until([&] { return !notices().empty(); }, "the notice of greetings turned away");
  t_.run_until([&] { return c.node->greeting_refusals.lock()->untold >= 100; },
               "a hundred more turned away");
  std::vector<std::string> told = notices();
  ASSERT_EQ(told.size(), 1u);
  std::smatch named;
  const std::regex notice(
      "Every greeting slot is held: [0-9]+ connections? turned away\\. The addresses holding the "
      "most greetings: ([0-9.]+) \\(([0-9])\\), ([0-9.]+) \\(([0-9])\\), ([0-9.]+) "
      "\\(([0-9])\\)\\.");
  ASSERT_TRUE(std::regex_match(told.front(), named, notice)) << told.front();
  const std::vector<std::string>& flooding = flood.addresses();
  for (std::size_t n = 1; n < named.size(); n += 2) {
    EXPECT_NE(std::find(flooding.begin(), flooding.end(), named[n].str()), flooding.end())
        << named[n];
    EXPECT_GE(std::stoul(named[n + 1].str()), 1u);
    EXPECT_LE(std::stoul(named[n + 1].str()), kMaxGreetingsPerAddress);
  }
}

}  // namespace
}  // namespace vq::node
