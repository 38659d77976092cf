#include "core/node/dial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "core/node/devices.h"
#include "core/node/peer_updates.h"
#include "core/node/peers.h"
#include "core/node/reconnect.h"
#include "core/node/settings.h"
#include "core/node/test_engines.h"

namespace vq::node {
namespace {

using namespace std::chrono_literals;
using testing::TestEngine;
using testing::TestEngines;

std::string dialer_of(const TestEngine& e, const std::string& peer) {
  return e.node->sessions.table.lock()->at(peer).dialer_id;
}

std::uint64_t attempts(const TestEngine& e, const std::string& peer) {
  auto counts = e.node->dialling.reconnect_attempts.lock();
  auto it = counts->find(peer);
  return it == counts->end() ? 0 : it->second;
}

// The user blocks or unblocks `peer` on `e`.
void set_blocked(TestEngine& e, const std::string& peer, bool blocked) {
  api::PeerPatch patch;
  patch.blocked = blocked;
  Result<PeerUpdate> changed = update_peer(*e.node, peer, patch);
  if (!changed.ok()) throw std::runtime_error(changed.status().to_string());
}

TEST(Dialling, TheDeviceWhoseIdSortsFirstDialsAtOnce) {
  TestEngines t;
  auto patient = [](NodeOptions& o) { o.tuning.second_dialler_pause = 1h; };
  TestEngine& a = t.add("alpha", patient);
  TestEngine& b = t.add("bravo", patient);
  t.meet(a, b);
  std::string first = std::min(a.id(), b.id());
  EXPECT_EQ(dialer_of(a, b.id()), first);
  EXPECT_EQ(dialer_of(b, a.id()), first);
}

TEST(Dialling, TheOtherDialsAfterThePauseWhenNoSessionAppeared) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  TestEngine& later = a.id() < b.id() ? b : a;
  TestEngine& first = a.id() < b.id() ? a : b;
  later.see(first);  // the first one never hears of the later one
  t.run_until([&] { return later.online(first.id()) && first.online(later.id()); });
  EXPECT_EQ(dialer_of(first, later.id()), later.id());
}

TEST(Dialling, NamesWhoAnsweredWhenItIsNotTheExpectedDevice) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  struct Case {
    asio::ip::tcp::endpoint address;
    std::optional<std::string> expected;
    std::string error;
  };
  const Case cases[] = {
      {a.address(), std::nullopt, "that address is this device"},
      {b.address(), a.id(), "a different device answered at that address"},
  };
  for (const Case& c : cases) {
    Result<PeerConnection> r =
        t.run(connect_peer(a.node, c.address, c.expected, wire::ConnectionKind::kChat));
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.status().to_string(), c.error);
  }
  EXPECT_FALSE(a.online(b.id()));
  EXPECT_TRUE(a.node->dialling.connecting.lock()->empty());
}

TEST(Dialling, ASecondDialUnderTheSameKeyWaitsItsTurn) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  auto first = async::testing::start(t.io(), connect_session(a.node, b.address(), std::nullopt));
  auto second = async::testing::start(t.io(), connect_session(a.node, b.address(), std::nullopt));
  t.run_until([&] { return first->done && second->done; });
  EXPECT_TRUE(first->value->ok());
  EXPECT_EQ(second->value->to_string(), "already connecting");
}

TEST(Dialling, OnlyAFewNewIdsAreDialledAtOneAddress) {
  TestEngines t;
  // Every dial here fails; the redials of the same ids would only blur the count.
  TestEngine& a = t.add("alpha", [](NodeOptions& o) { o.tuning.reconnect_delays.fill(1h); });
  // Where the forged sightings send the engine: counts each connection by the address dialled,
  // and closes it, which ends the dial.
  asio::ip::tcp::acceptor target(t.io(), {asio::ip::address_v4::any(), 0});
  std::uint16_t port = target.local_endpoint().port();
  std::map<std::string, int> dialled;
  std::function<void()> accept_next = [&] {
    target.async_accept([&](std::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      dialled[s.local_endpoint().address().to_string()]++;
      accept_next();
    });
  };
  accept_next();

  auto forged = [&](const std::string& id, const char* address) {
    Sighting s;
    s.id = id;  // sorts after every device id: this engine dials at once
    s.name = "x";
    s.addr = asio::ip::make_address(address);
    s.port = port;
    s.on_link = true;
    apply_discovery_event(*a.node, {DiscoveryEvent::Seen{std::move(s)}});
  };
  for (int i = 0; i < 10; ++i) forged("~" + std::to_string(i), "127.0.0.1");
  forged("~last", "127.0.0.2");
  // Dials start in the order of the sightings; each holds its key in `connecting` until the
  // target has closed it. So once the last one got through and none is under way, every dial
  // the sightings started has been counted.
  t.run_until(
      [&] { return dialled["127.0.0.2"] >= 1 && a.node->dialling.connecting.lock()->empty(); });
  EXPECT_EQ(dialled["127.0.0.1"], static_cast<int>(kPassingIdsPerAddress));
}

TEST(Reconnect, APeerThatStopsAndComesBackIsDialledAgain) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.meet(a, b);

  t.shut_down(b);
  // b is away: the reconnect scheduled at the loss fails, and that failure schedules the next.
  t.run_until([&] { return !a.online(b.id()) && attempts(a, b.id()) >= 2; });
  t.restart(b);
  // Where b listens now, as discovery would report it, but without a sighting: the next
  // reconnect of the chain finds it there.
  a.node->discovery.discovered.lock()->at(b.id()).port = b.node->tcp_port;
  t.run_until([&] { return a.online(b.id()) && b.online(a.id()); });
  EXPECT_EQ(attempts(a, b.id()), 0u);
}

TEST(Reconnect, ADeviceDiscoveryNoLongerSeesIsNotRedialled) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(a, b);  // by address: discovery never saw b
  t.shut_down(b);
  t.run_until([&] { return !a.online(b.id()); });
  schedule_reconnect(*a.node, b.id());
  EXPECT_EQ(attempts(a, b.id()), 0u);
}

TEST(Blocking, ABlockedDeviceGetsByeAndStaysOutUntilUnblocked) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.meet(a, b);

  set_blocked(a, b.id(), true);
  t.run_until([&] { return !b.online(a.id()); });
  // b keeps knocking; a turns every greeting away.
  t.run_until([&] { return attempts(b, a.id()) >= 3; });
  EXPECT_FALSE(a.online(b.id()));
  EXPECT_FALSE(b.online(a.id()));

  set_blocked(a, b.id(), false);
  t.run_until([&] { return a.online(b.id()) && b.online(a.id()); });
}

TEST(ManualAddresses, AreDialledWhenTheListIsSet) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  api::ConfigPatch manual;
  manual.manual_peers =
      std::vector<std::string>{" 127.0.0.1:" + std::to_string(b.node->tcp_port) + " "};
  ASSERT_TRUE(update_settings(*a.node, manual).ok());
  t.run_until([&] { return a.online(b.id()) && b.online(a.id()); });
  EXPECT_EQ(dialer_of(b, a.id()), a.id());
  EXPECT_EQ(list_peers(*a.node).at(0).host, "127.0.0.1");
}

}  // namespace
}  // namespace vq::node
