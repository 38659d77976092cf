#include "core/node/accept.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/node/admission.h"
#include "core/node/chat.h"
#include "core/node/devices.h"
#include "core/node/new_devices.h"
#include "core/node/sockets.h"
#include "core/node/test_engines.h"
#include "core/secure/noise_handshake.h"
#include "core/secure/test_peers.h"
#include "core/storage/ids.h"

namespace vq::node {
namespace {

using namespace std::chrono_literals;
using testing::TestEngine;
using testing::TestEngines;
using wire::Frame;

// The loopback address `n` (from 0) of the block `block`: 127.{block}.{n / 250}.{n % 250 + 1}.
std::string loopback(std::size_t block, std::size_t n) {
  return "127." + std::to_string(block) + "." + std::to_string(n / 250) + "." +
         std::to_string(n % 250 + 1);
}

// A caller that speaks for `as` by hand: the handshake done, nothing sent yet.
class AcceptTest : public ::testing::Test {
 protected:
  // A TCP connection to `to` from the loopback address `from`, nothing sent.
  asio::ip::tcp::socket dial(TestEngine& to, const char* from = "127.0.0.1") {
    Result<asio::ip::tcp::socket> socket =
        open_tcp_socket(t_.io().get_executor(), asio::ip::tcp::v4());
    if (!socket.ok()) throw std::runtime_error(socket.status().to_string());
    std::error_code ec;
    socket->bind({asio::ip::make_address(from), 0}, ec);
    if (!ec) socket->connect(to.address(), ec);
    if (ec) throw std::runtime_error(ec.message());
    return std::move(*socket);
  }
  secure::SecureChannel call(TestEngine& as, TestEngine& to) {
    Result<secure::SecureChannel> channel = t_.run(
        secure::noise_handshake(dial(to), as.node->keys, true, secure::ExpectedPeer::anyone(), 5s));
    if (!channel.ok()) throw std::runtime_error(channel.status().to_string());
    return std::move(*channel);
  }
  // The next frame, or nothing when the other side closed the connection.
  std::optional<Frame> receive(secure::SecureChannel& channel) {
    Result<std::optional<Frame>> next = t_.run(channel.reader.recv_frame());
    return next.ok() ? *next : std::nullopt;
  }
  void send(secure::SecureChannel& channel, Frame frame) {
    Status sent = t_.run(channel.writer.send_frame(frame));
    if (!sent.ok()) throw std::runtime_error(sent.to_string());
  }
  Frame hello_of(TestEngine& e, std::uint32_t proto = wire::kProtocolVersion,
                 wire::ConnectionKind kind = wire::ConnectionKind::kChat) {
    wire::Hello hello = make_hello(*e.node, kind);
    hello.proto = proto;
    return Frame{Frame::Hello{hello}};
  }

  // A new device: a caller with a key of its own (`key` tells them apart), dialling from
  // `from`, greeted, its chat session open.
  struct NewDevice {
    std::string id;
    secure::SecureChannel channel;
    asio::ip::tcp::endpoint end;  // the caller's end of the connection
  };
  NewDevice greet_as_new_device(TestEngine& to, std::uint8_t key, const char* from) {
    return greet_as(to, secure::testing::key_pair(key), from);
  }
  // As greet_as_new_device, with the keys `keys`.
  NewDevice greet_as(TestEngine& to, const crypto::KeyPair& keys, const char* from) {
    std::string id = storage::device_id_from_key(keys.public_key);
    asio::ip::tcp::socket socket = dial(to, from);
    asio::ip::tcp::endpoint end = socket.local_endpoint();
    Result<secure::SecureChannel> channel = t_.run(
        secure::noise_handshake(std::move(socket), keys, true, secure::ExpectedPeer::anyone(), 5s));
    if (!channel.ok()) throw std::runtime_error(channel.status().to_string());
    send(*channel, hello_of(b_));
    std::optional<Frame> welcome = receive(*channel);
    if (!welcome || !std::holds_alternative<Frame::Welcome>(welcome->value)) {
      throw std::runtime_error("no welcome for the new device from " + std::string(from));
    }
    t_.run_until([&] { return to.online(id); });
    return NewDevice{std::move(id), std::move(*channel), end};
  }

  // A caller from `from` that sends the first message of its handshake and nothing more. The
  // engine's answer is read: it has counted the message.
  asio::ip::tcp::socket half_handshake(TestEngine& to, const char* from) {
    asio::ip::tcp::socket socket = dial(to, from);
    crypto::KeyPair ephemeral = crypto::x25519_generate();
    secure::testing::Bytes first(ephemeral.public_key.begin(), ephemeral.public_key.end());
    t_.run(secure::testing::put(socket, secure::testing::framed(first)));
    t_.run(secure::testing::get_message(socket));
    return socket;
  }

  // Sends the first message of `device`'s handshake and reads the answer: the engine has heard
  // it speak. Its last message is held back until finish_handshake.
  void begin_handshake(secure::testing::RawPeer& device) {
    t_.run(secure::testing::put(device.socket,
                                secure::testing::framed(*device.handshake.create_message1({}))));
    secure::testing::Bytes second = t_.run(secure::testing::get_message(device.socket));
    if (!device.handshake.consume_message2(second).ok()) {
      throw std::runtime_error("the engine's handshake message does not authenticate");
    }
  }
  // Sends the last message of `device`'s handshake; the channel it opens.
  secure::SecureChannel finish_handshake(secure::testing::RawPeer& device) {
    t_.run(secure::testing::put(device.socket,
                                secure::testing::framed(*device.handshake.create_message3({}))));
    Result<secure::SecureChannel> channel = secure::testing::channel_of(device);
    if (!channel.ok()) throw std::runtime_error(channel.status().to_string());
    return std::move(*channel);
  }

  // The connections `engine` holds open from `address`, by the descriptors of this process.
  static std::size_t open_from(const TestEngine& engine, const char* address) {
    std::vector<asio::ip::tcp::endpoint> callers = testing::accepted_connections(engine);
    auto from = asio::ip::make_address(address);
    return static_cast<std::size_t>(std::count_if(
        callers.begin(), callers.end(), [&](const auto& e) { return e.address() == from; }));
  }
  // Whether `engine` holds the connection of `caller` open.
  static bool holds(const TestEngine& engine, const NewDevice& caller) {
    std::vector<asio::ip::tcp::endpoint> callers = testing::accepted_connections(engine);
    return std::find(callers.begin(), callers.end(), caller.end) != callers.end();
  }

  // `from` sends `to` a message, which `to` records and acknowledges.
  void chats(TestEngine& from, TestEngine& to) {
    Result<storage::ChatEntry> sent = t_.run(send_message(from.node, to.id(), "hi " + to.id()));
    ASSERT_TRUE(sent.ok()) << sent.status().to_string();
    t_.run_until([&] { return delivered(from, sent->mid) && recorded(to, sent->mid); },
                 "the message recorded and acknowledged");
  }
  static bool delivered(const TestEngine& e, const std::string& mid) {
    auto all = e.events_of<api::Event::Delivered>();
    return std::any_of(all.begin(), all.end(), [&](const auto& d) { return d.mid == mid; });
  }
  // Whether `e` recorded a message numbered `mid`, in any conversation.
  static bool recorded(const TestEngine& e, const std::string& mid) {
    auto all = e.events_of<api::Event::Entry>();
    return std::any_of(all.begin(), all.end(), [&](const auto& n) { return n.entry.mid == mid; });
  }

  // The notices `e` published that a device was turned away, in order: every one published
  // before this was called.
  std::vector<std::string> turned_away(TestEngine& e) {
    const std::string last = "the notices so far";
    log_notice(*e.node, last);
    t_.run_until(
        [&] {
          std::vector<api::Event::Log> all = e.events_of<api::Event::Log>();
          return !all.empty() && all.back().message == last;
        },
        last);
    std::vector<std::string> found;
    for (const api::Event::Log& notice : e.events_of<api::Event::Log>()) {
      if (notice.message.starts_with("A device at ")) found.push_back(notice.message);
    }
    return found;
  }

  TestEngines t_;
  TestEngine& a_ = t_.add("alpha", [](NodeOptions& o) { o.tuning.first_frame_limit = 100ms; });
  TestEngine& b_ = t_.add("bravo");
};

TEST_F(AcceptTest, AnotherProtocolVersionIsToldWhichOneIsRequired) {
  secure::SecureChannel channel = call(b_, a_);
  send(channel, hello_of(b_, 3));
  EXPECT_EQ(receive(channel), (Frame{Frame::Error{"version", "protocol version 2 required"}}));
  EXPECT_EQ(receive(channel), std::nullopt);
}

TEST_F(AcceptTest, ACallerThatSaysNoHelloIsDroppedWithoutAWord) {
  secure::SecureChannel silent = call(b_, a_);
  EXPECT_EQ(receive(silent), std::nullopt);  // after first_frame_limit
  secure::SecureChannel rude = call(b_, a_);
  send(rude, Frame{Frame::Msg{{"m", "hi", 1}}});
  EXPECT_EQ(receive(rude), std::nullopt);
  EXPECT_FALSE(a_.node->store.lock()->state.peers_seen.contains(b_.id()));
}

TEST_F(AcceptTest, AHelloBeyondTheGreetingLimitIsDroppedWithoutAWord) {
  secure::SecureChannel channel = call(b_, a_);
  wire::Hello hello = make_hello(*b_.node, wire::ConnectionKind::kChat);
  hello.name = std::string(secure::kMaxGreetingJson, 'n');
  send(channel, Frame{Frame::Hello{hello}});
  EXPECT_EQ(receive(channel), std::nullopt);
  EXPECT_FALSE(a_.node->store.lock()->state.peers_seen.contains(b_.id()));
}

// Callers that have not greeted yet are bounded per address: one beyond the bound is closed
// before its handshake, and a caller that gives up makes room for the next.
TEST_F(AcceptTest, CallersStillGreetingAreBoundedPerAddress) {
  TestEngine& c = t_.add("charlie", [](NodeOptions& o) { o.tuning.handshake_limit = 1h; });
  std::vector<asio::ip::tcp::socket> silent;
  for (std::size_t i = 0; i < kMaxGreetingsPerAddress; ++i) silent.push_back(dial(c));
  t_.run_until([&] { return c.node->greetings.held() == kMaxGreetingsPerAddress; });

  asio::ip::tcp::socket refused = dial(c);
  EXPECT_TRUE(t_.run(secure::testing::sees_end_of_stream(refused)));

  silent.front().close();
  t_.run_until([&] { return c.node->greetings.held() == kMaxGreetingsPerAddress - 1; });
  secure::SecureChannel channel = call(b_, c);
  send(channel, hello_of(b_));
  std::optional<Frame> welcome = receive(channel);
  ASSERT_TRUE(welcome);
  EXPECT_TRUE(std::holds_alternative<Frame::Welcome>(welcome->value));
  t_.run_until([&] { return c.node->greetings.held() == kMaxGreetingsPerAddress - 1; });
}

TEST_F(AcceptTest, ACallerThatSendsNothingIsDroppedBeforeItsHandshakeTimesOut) {
  TestEngine& c = t_.add("charlie", [](NodeOptions& o) {
    o.tuning.silent_caller_limit = 100ms;
    o.tuning.handshake_limit = 1h;
  });
  asio::ip::tcp::socket silent = dial(c);
  EXPECT_TRUE(t_.run(secure::testing::sees_end_of_stream(silent)));
  t_.run_until([&] { return c.node->greetings.held() == 0; });
}

// Hosts hold every greeting slot with handshakes they never finish, from a few addresses or
// one each from many: a real device dialling from an address that holds none gets through, in
// place of the oldest of them (all as far along, every address holding as many); then a caller
// from an address that holds some takes the place of its own address's oldest, never another's,
// so that it cannot push its way in again and again. Who goes is weighed here, not when
// (greeting_flood_test.cpp): every connection is judged at once.
TEST_F(AcceptTest, HalfHandshakesInEveryGreetingSlotLetARealDeviceThrough) {
  struct Layout {
    std::size_t addresses;  // the hosts' addresses, holding the slots in turn
    std::size_t holding;    // one of them that holds some once the real device is through
    std::size_t it_holds;   // how many
  };
  const Layout layouts[] = {
      {kMaxGreetings / kMaxGreetingsPerAddress, 0, kMaxGreetingsPerAddress - 1},
      {kMaxGreetings, 1, 1},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.addresses) + " addresses");
    TestEngine& c = t_.add("charlie", [](NodeOptions& o) {
      o.tuning.silent_caller_limit = 1h;
      o.tuning.handshake_limit = 1h;
      o.tuning.greeting_fair_chance = 0ms;
    });
    std::vector<std::string> from;
    for (std::size_t i = 0; i < layout.addresses; ++i) from.push_back(loopback(1, i));
    std::vector<asio::ip::tcp::socket> half;
    for (std::size_t n = 0; n < kMaxGreetings; ++n) {
      half.push_back(half_handshake(c, from[n % layout.addresses].c_str()));
      t_.run_until([&] { return c.node->greetings.held() == half.size(); });
    }

    t_.connect(b_, c);
    EXPECT_TRUE(t_.run(secure::testing::sees_end_of_stream(half.front())))
        << "the connection that waited longest made room";
    t_.run_until([&] { return c.node->greetings.held() == kMaxGreetings - 1; });  // b's is done
    half.push_back(half_handshake(c, loopback(2, 0).c_str()));
    t_.run_until([&] { return c.node->greetings.held() == kMaxGreetings; });

    const std::string& holding = from[layout.holding];
    std::size_t its_oldest = layout.holding == 0 ? layout.addresses : layout.holding;
    asio::ip::tcp::socket again = dial(c, holding.c_str());
    EXPECT_TRUE(t_.run(secure::testing::sees_end_of_stream(half[its_oldest])))
        << "its own oldest made room";
    EXPECT_EQ(c.node->greetings.held(holding), layout.it_holds);
    EXPECT_EQ(c.node->greetings.held(), kMaxGreetings);
  }
}

// Bare connections (connected, nothing sent) from many addresses hold every greeting slot and
// keep coming while a device whose writes each leave late is in the middle of its handshake:
// they take each other's places, never the device's, and it is welcomed. A flood from one
// address among them gets the one slot of an address that holds none, and no more: its next
// connections take the place of its last until its address cools. Every connection is judged
// at once: the ranking is weighed here.
TEST_F(AcceptTest, ASlowHandshakeOutlastsBareConnectionsFromManyAddresses) {
  TestEngine& c = t_.add("charlie", [](NodeOptions& o) {
    o.tuning.silent_caller_limit = 1h;
    o.tuning.handshake_limit = 1h;
    o.tuning.greeting_fair_chance = 0ms;
  });
  std::vector<asio::ip::tcp::socket> bare;
  for (std::size_t n = 0; n < kMaxGreetings; ++n) {
    bare.push_back(dial(c, loopback(1, n).c_str()));
    t_.run_until([&] { return c.node->greetings.held() == bare.size(); }, "a slot for each");
  }
  const crypto::KeyPair keys = secure::testing::key_pair(7);
  secure::testing::RawPeer device(dial(c), noise::Role::kInitiator, keys);
  begin_handshake(device);  // in the place of a bare connection
  // As many again: by the last, every connection older than the device's has given way.
  for (std::size_t n = 0; n < kMaxGreetings; ++n) {
    std::string from = loopback(2, n);
    bare.push_back(dial(c, from.c_str()));
    t_.run_until([&] { return c.node->greetings.held(from) == 1; }, "a slot for the newcomer");
  }
  const std::string flooding = loopback(3, 0);
  bare.push_back(dial(c, flooding.c_str()));
  t_.run_until([&] { return c.node->greetings.held(flooding) == 1; }, "a slot for the flood");
  // Its next connections take the place of its last, each given back unfinished: the first is
  // forgiven, the second makes its address cool, and from then on it is refused.
  for (std::size_t n = 1; n < kMaxGreetingsPerAddress; ++n) {
    SCOPED_TRACE(n);
    asio::ip::tcp::socket next = dial(c, flooding.c_str());
    if (n <= 2) {
      EXPECT_TRUE(t_.run(secure::testing::sees_end_of_stream(bare.back())));
      bare.back() = std::move(next);
    } else {
      EXPECT_TRUE(t_.run(secure::testing::sees_end_of_stream(next)));
    }
    EXPECT_EQ(c.node->greetings.cools(flooding), n >= 2);
  }
  EXPECT_EQ(c.node->greetings.held(flooding), 1u);

  secure::SecureChannel channel = finish_handshake(device);
  EXPECT_TRUE(t_.run(channel.writer.send_frame(hello_of(b_))).ok());
  std::optional<Frame> welcome = receive(channel);
  ASSERT_TRUE(welcome) << "the device was thrown out of its handshake";
  EXPECT_TRUE(std::holds_alternative<Frame::Welcome>(welcome->value));
  t_.run_until([&] { return c.online(storage::device_id_from_key(keys.public_key)); },
               "the device's session");
}

// When every greeting slot is held by connections that have sent nothing, the one that gives way
// to a newcomer is the oldest of the address holding the most, though others waited longer;
// that address got no more than its kMaxGreetingsPerAddress, though slots were free. Every
// connection is judged at once.
TEST_F(AcceptTest, BareConnectionsOfTheAddressHoldingTheMostGiveWayFirst) {
  TestEngine& c = t_.add("charlie", [](NodeOptions& o) {
    o.tuning.silent_caller_limit = 1h;
    o.tuning.greeting_fair_chance = 0ms;
  });
  std::vector<asio::ip::tcp::socket> older;
  for (std::size_t n = 0; n + kMaxGreetingsPerAddress < kMaxGreetings - 1; ++n) {
    older.push_back(dial(c, loopback(1, n).c_str()));
    t_.run_until([&] { return c.node->greetings.held() == older.size(); }, "a slot for each");
  }
  const std::string flooding = loopback(2, 0);
  std::vector<asio::ip::tcp::socket> flood;
  for (std::size_t n = 0; n < kMaxGreetingsPerAddress; ++n) {
    flood.push_back(dial(c, flooding.c_str()));
    t_.run_until([&] { return c.node->greetings.held(flooding) == flood.size(); },
                 "a slot for the flood");
  }
  asio::ip::tcp::socket refused = dial(c, flooding.c_str());
  EXPECT_TRUE(t_.run(secure::testing::sees_end_of_stream(refused)));
  ASSERT_EQ(c.node->greetings.held(), kMaxGreetings - 1) << "a slot was free";
  older.push_back(dial(c, loopback(1, older.size()).c_str()));
  t_.run_until([&] { return c.node->greetings.held() == kMaxGreetings; }, "every slot held");

  asio::ip::tcp::socket newcomer = dial(c, loopback(3, 0).c_str());
  t_.run_until([&] { return c.node->greetings.held(loopback(3, 0)) == 1; },
               "a slot for the newcomer");
  EXPECT_EQ(c.node->greetings.held(loopback(1, 0)), 1u) << "the oldest of all stays";
  ASSERT_EQ(c.node->greetings.held(flooding), kMaxGreetingsPerAddress - 1);
  EXPECT_TRUE(t_.run(secure::testing::sees_end_of_stream(flood.front())));
}

// A connection given up before its welcome is forgiven its address, a second makes it cool;
// either way a device dialling from that address again is let in at once: cooling only keeps
// an address out of the last free slots and from pushing others out, which matters while hosts
// churn.
TEST_F(AcceptTest, ADeviceWhoseGreetingBrokeOffGetsInAgainAtOnce) {
  const char* from = "127.0.0.5";
  std::uint8_t key = 5;
  for (bool cools : {false, true}) {
    SCOPED_TRACE(cools ? "broken off twice" : "broken off once");
    asio::ip::tcp::socket broken = dial(a_, from);
    t_.run_until([&] { return a_.node->greetings.held(from) == 1; }, "the broken one's slot");
    broken.close();
    t_.run_until([&] { return a_.node->greetings.held(from) == 0; }, "its slot given back");
    EXPECT_EQ(a_.node->greetings.cools(from), cools);
    NewDevice device = greet_as_new_device(a_, key++, from);
    EXPECT_TRUE(a_.online(device.id));
  }
}

TEST_F(AcceptTest, SessionsOfNewDevicesAreBoundedAndTheOldestGo) {
  TestEngine& c = t_.add("charlie", [](NodeOptions& o) {
    o.max_new_device_sessions = 3;
    o.max_new_device_sessions_per_address = 2;
  });
  // The device the user has exchanged with, met first: it never gives way.
  t_.connect(b_, c);
  save_device(*c.node, b_.id());

  NewDevice s1 = greet_as_new_device(c, 1, "127.0.0.1");
  NewDevice s2 = greet_as_new_device(c, 2, "127.0.0.1");
  NewDevice s3 = greet_as_new_device(c, 3, "127.0.0.1");  // a third from one address
  EXPECT_FALSE(c.online(s1.id)) << "the oldest at that address went";
  EXPECT_EQ(receive(s1.channel), Frame{Frame::Bye{}});
  EXPECT_FALSE(receive(s1.channel)) << "and its connection closed";

  NewDevice s4 = greet_as_new_device(c, 4, "127.0.0.2");
  EXPECT_TRUE(c.online(s2.id));  // three in all
  NewDevice s5 = greet_as_new_device(c, 5, "127.0.0.3");
  EXPECT_FALSE(c.online(s2.id)) << "the oldest of all went";
  for (const NewDevice* s : {&s3, &s4, &s5}) EXPECT_TRUE(c.online(s->id));
  EXPECT_TRUE(c.online(b_.id()));
}

// Every way this side gives a connection up, each to a peer that keeps it open and goes on
// talking after the bye: what it says then is dropped (no message recorded, no name taken, no
// acknowledgement), and once it closes its side the engine closes the connection.
TEST_F(AcceptTest, NothingSaidOnAConnectionGivenUpIsHandled) {
  auto options = [](NodeOptions& o) {
    o.max_new_device_sessions_per_address = 1;
    o.tuning.given_up_grace = 1h;  // only the peer's close ends a connection here
  };
  TestEngine& one = t_.add("charlie", options);
  TestEngine& two = t_.add("delta", options);
  TestEngine& c = one.id() < two.id() ? one : two;
  TestEngine& later = one.id() < two.id() ? two : one;  // its id sorts after c's
  std::vector<NewDevice> kept;  // the connections that took the place of those given up
  struct Case {
    const char* how;
    std::function<NewDevice()> greet_and_give_up;
  };
  const Case cases[] = {
      {"a second new device at its address goes beyond the bound",
       [&] {
         NewDevice first = greet_as_new_device(c, 11, "127.0.0.2");
         kept.push_back(greet_as_new_device(c, 12, "127.0.0.2"));
         return first;
       }},
      {"the device's newer connection replaces it",
       [&] {
         NewDevice first = greet_as_new_device(c, 13, "127.0.0.3");
         kept.push_back(greet_as_new_device(c, 13, "127.0.0.3"));
         return first;
       }},
      {"it is the second of two, dialled by the device whose id sorts later",
       [&] {
         t_.connect(c, later);
         return greet_as(c, later.node->keys, "127.0.0.4");
       }},
      {"the user blocks the device",
       [&] {
         NewDevice first = greet_as_new_device(c, 14, "127.0.0.5");
         api::PeerPatch patch;
         patch.blocked = true;
         EXPECT_TRUE(update_peer(*c.node, first.id, patch).ok());
         return first;
       }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].how);
    NewDevice given_up = cases[i].greet_and_give_up();
    std::optional<Frame> frame;
    do {
      frame = receive(given_up.channel);
    } while (frame && !std::holds_alternative<Frame::Bye>(frame->value));
    ASSERT_TRUE(frame) << "closed without a bye";
    std::string mid = "after the bye " + std::to_string(i);
    send(given_up.channel, Frame{Frame::Msg{{mid, "hi", 1}}});
    send(given_up.channel, Frame{Frame::Everyone{{mid + " to everyone", "hi", 1}}});
    send(given_up.channel, Frame{Frame::Info{"renamed", "renamed"}});
    EXPECT_EQ(receive(given_up.channel), std::nullopt) << "nothing after the bye";
    ASSERT_TRUE(given_up.channel.writer.shutdown().ok());
    t_.run_until([&] { return !holds(c, given_up); }, "the connection closed");
    EXPECT_FALSE(recorded(c, mid));
    EXPECT_FALSE(recorded(c, mid + " to everyone"));
    EXPECT_NE(c.node->store.lock()->state.peers_seen.at(given_up.id).name, "renamed");
  }
}

// A host greets with fresh key after fresh key from one address and never reads or closes
// anything: the engine closes every connection it gave up, and keeps open only the sessions the
// bound lets it keep. Beside it a saved device chats, restarts and chats again, and a device
// met for the first time gets in and chats.
TEST_F(AcceptTest, ConnectionsOfEvictedSessionsCloseThoughThePeerNeverDoes) {
  constexpr std::size_t kKept = 2;
  TestEngine& c =
      t_.add("charlie", [](NodeOptions& o) { o.max_new_device_sessions_per_address = kKept; });
  t_.connect(b_, c);
  save_device(*c.node, b_.id());
  std::vector<NewDevice> flood;
  for (std::uint8_t key = 60; key < 70; ++key) {
    flood.push_back(greet_as_new_device(c, key, "127.0.0.2"));
  }
  t_.run_until([&] { return open_from(c, "127.0.0.2") == kKept; },
               "the connections of the evicted sessions closed");
  EXPECT_TRUE(holds(c, flood[flood.size() - 1]) && holds(c, flood[flood.size() - 2]));

  chats(b_, c);
  chats(c, b_);
  t_.shut_down(b_);
  t_.restart(b_);
  t_.connect(b_, c);
  chats(b_, c);
  TestEngine& d = t_.add("delta");
  t_.connect(d, c);
  chats(d, c);
  chats(c, d);
  EXPECT_EQ(open_from(c, "127.0.0.2"), kKept);
}

// The connections a host holds open from one address are bounded whatever they are doing, here
// sessions given up and waiting out their grace: one beyond the bound is closed before its
// handshake, and one that closes makes room. Other addresses and a saved device are untouched.
TEST_F(AcceptTest, ConnectionsOpenFromOneAddressAreBoundedWhateverTheyAreDoing) {
  TestEngine& c = t_.add("charlie", [](NodeOptions& o) {
    o.max_new_device_sessions_per_address = 1;
    o.tuning.given_up_grace = 1h;
  });
  t_.connect(b_, c);
  save_device(*c.node, b_.id());
  std::vector<NewDevice> held;
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i) {
    held.push_back(greet_as_new_device(c, static_cast<std::uint8_t>(100 + i), "127.0.0.3"));
  }
  EXPECT_EQ(open_from(c, "127.0.0.3"), kMaxConnectionsPerAddress);

  Result<secure::SecureChannel> refused =
      t_.run(secure::noise_handshake(dial(c, "127.0.0.3"), secure::testing::key_pair(200), true,
                                     secure::ExpectedPeer::anyone(), 5s));
  EXPECT_FALSE(refused.ok()) << "a connection beyond the bound gets no handshake";
  greet_as_new_device(c, 201, "127.0.0.4");
  chats(b_, c);

  held.erase(held.begin());  // the oldest, given up, closes: its place is free again
  t_.run_until([&] { return open_from(c, "127.0.0.3") < kMaxConnectionsPerAddress; },
               "the connection its peer closed closed");
  greet_as_new_device(c, 202, "127.0.0.3");
}

TEST_F(AcceptTest, AChatHelloFromABlockedDeviceGetsNoWelcome) {
  storage::SeenPeer remembered;
  remembered.name = "old name";
  remembered.blocked = true;
  a_.node->store.lock()->state.peers_seen[b_.id()] = remembered;
  secure::SecureChannel channel = call(b_, a_);
  send(channel, hello_of(b_));
  EXPECT_EQ(receive(channel), std::nullopt);
  EXPECT_EQ(a_.node->store.lock()->state.peers_seen.at(b_.id()), remembered);
}

// Devices the user has not dealt with fill the list, from several addresses, each holding as
// little as a newcomer's would: nobody gives way. A newcomer is told why on either kind of
// connection and let go; the user is told once per window how to make room; a saved device and
// a new one already remembered still get in.
TEST_F(AcceptTest, ANewDeviceTheBoundsRefuseIsToldWhyAndTheUserHowToMakeRoom) {
  const std::string notice =
      " was turned away: devices you have not dealt with fill the list. Forget those you do not "
      "know with vq peers --remove-unused, or answer those you do.";
  struct Case {
    const char* what;
    std::chrono::milliseconds gap;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"the second within the window", 1h, {"A device at 127.0.0.5" + notice}},
      {"the window passed",
       0ms,
       {"A device at 127.0.0.5" + notice, "A device at 127.0.0.6" + notice}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    TestEngine& c = t_.add("charlie", [&](NodeOptions& o) {
      o.new_devices.count = 3;
      o.tuning.no_room_notice_gap = k.gap;
    });
    NewDevice saved = greet_as_new_device(c, 9, "127.0.0.1");
    save_device(*c.node, saved.id);
    NewDevice one = greet_as_new_device(c, 1, "127.0.0.2");
    NewDevice two = greet_as_new_device(c, 2, "127.0.0.3");
    NewDevice three = greet_as_new_device(c, 3, "127.0.0.4");

    const std::pair<wire::ConnectionKind, const char*> newcomers[] = {
        {wire::ConnectionKind::kChat, "127.0.0.5"}, {wire::ConnectionKind::kTransfer, "127.0.0.6"}};
    std::uint8_t key = 4;
    for (const auto& [kind, from] : newcomers) {
      const crypto::KeyPair keys = secure::testing::key_pair(key++);
      Result<secure::SecureChannel> channel = t_.run(
          secure::noise_handshake(dial(c, from), keys, true, secure::ExpectedPeer::anyone(), 5s));
      ASSERT_TRUE(channel.ok()) << channel.status().to_string();
      send(*channel, hello_of(b_, wire::kProtocolVersion, kind));
      ASSERT_EQ(receive(*channel),
                (Frame{Frame::Error{"no-room", std::string(kNoRoomForNewDevice)}}))
          << from;
      EXPECT_EQ(receive(*channel), std::nullopt) << from;
      EXPECT_FALSE(c.node->store.lock()->state.peers_seen.contains(
          storage::device_id_from_key(keys.public_key)));
    }
    EXPECT_EQ(turned_away(c), k.notices);
    for (const NewDevice* held : {&one, &two, &three}) {
      EXPECT_TRUE(c.online(held->id)) << "nobody gave way";
    }

    // A new device already remembered and a saved one are welcomed again
    // (greet_as_new_device throws otherwise).
    greet_as_new_device(c, 1, "127.0.0.2");
    greet_as_new_device(c, 9, "127.0.0.1");
  }
}

TEST_F(AcceptTest, AWelcomedCallerIsRemembered) {
  secure::SecureChannel channel = call(b_, a_);
  send(channel, hello_of(b_));
  std::optional<Frame> welcome = receive(channel);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(*welcome, (Frame{Frame::Welcome{make_hello(*a_.node, wire::ConnectionKind::kChat)}}));
  storage::SeenPeer seen = a_.node->store.lock()->state.peers_seen.at(b_.id());
  EXPECT_EQ(seen.name, "bravo");
  EXPECT_EQ(seen.host, "127.0.0.1");
  EXPECT_EQ(seen.port, b_.node->tcp_port);
  t_.run_until([&] { return a_.online(b_.id()); });
}

}  // namespace
}  // namespace vq::node
