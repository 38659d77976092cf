#include "core/node/dial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "core/node/admission.h"
#include "core/node/chat.h"
#include "core/node/devices.h"
#include "core/node/peer_updates.h"
#include "core/node/peers.h"
#include "core/node/reconnect.h"
#include "core/node/settings.h"
#include "core/node/test_devices.h"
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

// Where forged sightings send an engine: counts each connection by the address dialled, and
// closes it, which ends the dial.
class DialTarget {
 public:
  explicit DialTarget(asio::io_context& io) : acceptor_(io, {asio::ip::address_v4::any(), 0}) {
    accept_next();
  }

  // Tells `node`, as a beacon from `address` would, that a device `id` listens here.
  void forge_sighting(Node& node, const std::string& id, const char* address) const {
    Sighting s;
    s.id = id;
    s.name = "x";
    s.addr = asio::ip::make_address(address);
    s.port = acceptor_.local_endpoint().port();
    s.on_link = true;
    apply_discovery_event(node, {DiscoveryEvent::Seen{std::move(s)}});
  }

  // Forges a sighting of each of `count` new ids at `address`, each sorting after every device
  // id so that the engine dials at once; then one more at `sentinel`. Dials start in the order
  // of the sightings, and each holds its key in `connecting` until this target has closed it:
  // once the sentinel's got through and none is under way, every dial the sightings started has
  // been counted. The dials counted at `address`.
  int dials_of_new_ids(TestEngines& t, Node& node, int count, const char* address,
                       const char* sentinel) {
    int before = dialled_[address];
    for (int i = 0; i < count; ++i) forge_sighting(node, "~" + std::to_string(next_id_++), address);
    forge_sighting(node, "~" + std::to_string(next_id_++), sentinel);
    int sentinel_before = dialled_[sentinel];
    t.run_until([&] {
      return dialled_[sentinel] > sentinel_before && node.dialling.connecting.lock()->empty();
    });
    return dialled_[address] - before;
  }

 private:
  void accept_next() {
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      dialled_[s.local_endpoint().address().to_string()]++;
      accept_next();
    });
  }

  asio::ip::tcp::acceptor acceptor_;
  std::map<std::string, int> dialled_;
  int next_id_ = 0;
};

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

// A device whose list of devices its user has not dealt with is full says why it turns this one
// away: a chat session and a transfer connection fail with its words, and so does a message
// sent to it.
TEST(Dialling, ADeviceWithNoRoomForANewOneSaysSo) {
  TestEngines t;
  TestEngine& full = t.add("full", [](NodeOptions& o) { o.new_devices.count = 2; });
  ASSERT_TRUE(testing::greet(full, "n1", "192.0.2.1"));
  ASSERT_TRUE(testing::greet(full, "n2", "192.0.2.2"));
  TestEngine& b = t.add("bravo");

  EXPECT_EQ(t.run(connect_session(b.node, full.address(), full.id())).to_string(),
            kNoRoomForNewDevice);
  Result<PeerConnection> transfer =
      t.run(connect_peer(b.node, full.address(), full.id(), wire::ConnectionKind::kTransfer));
  ASSERT_FALSE(transfer.ok());
  EXPECT_EQ(transfer.status().to_string(), kNoRoomForNewDevice);

  storage::SeenPeer remembered;
  remembered.name = "full";
  remembered.host = "127.0.0.1";
  remembered.port = full.node->tcp_port;
  b.node->store.lock()->state.peers_seen[full.id()] = remembered;
  Result<storage::ChatEntry> said = t.run(send_message(b.node, full.id(), "hi"));
  ASSERT_FALSE(said.ok());
  EXPECT_EQ(said.status().to_string(),
            "full is not reachable right now: " + std::string(kNoRoomForNewDevice));
  EXPECT_FALSE(b.online(full.id()));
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
  DialTarget target(t.io());
  EXPECT_EQ(target.dials_of_new_ids(t, *a.node, 10, "127.0.0.1", "127.0.0.2"),
            static_cast<int>(kNewIdsPerAddress));
}

TEST(Dialling, DevicesThatCameAndWentAtAnAddressNoLongerCountAgainstIt) {
  for (bool a_dials : {true, false}) {
    SCOPED_TRACE(a_dials ? "alpha dials each" : "each dials alpha");
    TestEngines t;
    TestEngine& a = t.add("alpha");
    DialTarget target(t.io());
    // One device after another at 127.0.0.1, each with a new id, as when an app is reinstalled
    // or users take turns behind one address: each is dialled or dials, and leaves with bye.
    for (std::size_t i = 0; i < kNewIdsPerAddress; ++i) {
      TestEngine& b = t.add("bravo" + std::to_string(i));
      if (a_dials) {
        a.see(b);  // b never hears of a: a dials, after the pause when b's id sorts first
        t.run_until([&] { return a.online(b.id()); });
      } else {
        b.see(a);  // a hears of b only once b has dialled: it never dialled b, nor counted it
        t.run_until([&] { return a.online(b.id()); });
        a.see(b);
        t.run_until([&] { return a.node->discovery.discovered.lock()->contains(b.id()); });
      }
      t.shut_down(b);
      // Gone, and redialled in vain since discovery still vouches for it: the redial must not
      // count it again.
      t.run_until([&] { return !a.online(b.id()) && attempts(a, b.id()) >= 2; });
    }
    // The next new ids there are dialled at once, and still only a few of those named at once.
    EXPECT_EQ(target.dials_of_new_ids(t, *a.node, 10, "127.0.0.1", "127.0.0.2"),
              static_cast<int>(kNewIdsPerAddress));
  }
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
