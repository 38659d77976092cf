/*
 * Exercises discovery events and greetings on one test engine and reads the results back from its
 * tables. Each case drives apply_discovery_event or remember_peer, then copies entries out of the
 * discovered table and the remembered devices under their locks. One helper builds every sighting
 * with the same fields and an on-link address, and each case overrides only what it examines.
 * Freshness and greeting-hold cases age timestamps by subtracting the tuning windows inside the
 * tables, so nothing waits on a clock.
 */
#include "core/node/peer_updates.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/node/new_devices.h"
#include "core/node/standing.h"
#include "core/node/state_save.h"
#include "core/node/test_engines.h"
#include "core/platform/files.h"

namespace vq::node {
namespace {

using namespace std::chrono_literals;
using testing::TestEngine;
using testing::TestEngines;

// Fills every field a sighting carries, so a remembered record has tech, os, version and kind to
// compare. on_link true lets a new device be taken without a named address.
Sighting sighting(std::string id, std::string name, bool via_mdns) {
  Sighting s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.tech = "tech";
  s.os = "android";
  s.ver = "2.0.0";
  s.dev = wire::DeviceKind::kPhone;
  s.addr = asio::ip::make_address("192.0.2.7");
  s.port = 0;  // nothing to dial: these tests look at the tables only
  s.via_mdns = via_mdns;
  s.on_link = true;
  return s;
}

// Wraps a sighting as the Seen alternative of a discovery event.
DiscoveryEvent seen(Sighting s) { return {DiscoveryEvent::Seen{std::move(s)}}; }

class PeerUpdatesTest : public ::testing::Test {
 protected:
  // Copies the entry out while the lock is held, so the lock is gone before the caller asserts.
  // Returns nullopt when the id is absent.
  std::optional<Discovered> discovered(const std::string& id) {
    auto table = a_.node->discovery.discovered.lock();
    auto it = table->find(id);
    if (it == table->end()) return std::nullopt;
    return it->second;
  }
  // Same as discovered(), but for the remembered devices in the store's state.
  std::optional<storage::SeenPeer> remembered(const std::string& id) {
    auto store = a_.node->store.lock();
    auto it = store->state.peers_seen.find(id);
    if (it == store->state.peers_seen.end()) return std::nullopt;
    return it->second;
  }

  TestEngines t_;
  // Declared after t_ because members are initialised in declaration order, and this one calls
  // t_.add.
  TestEngine& a_ = t_.add("alpha");
};

TEST_F(PeerUpdatesTest, ASightingIsRememberedWithItsNameCutToFortyEightCharacters) {
  std::string long_name;
  for (int i = 0; i < 60; ++i) long_name += "\xC3\xA9";  // 60 two-byte characters
  apply_discovery_event(*a_.node, seen(sighting("phone", long_name, false)));
  std::optional<storage::SeenPeer> p = remembered("phone");
  ASSERT_TRUE(p);
  // Sixty two-byte characters make 120 bytes. Forty-eight characters kept are 96 bytes, which
  // shows the cut counts characters, not bytes.
  EXPECT_EQ(p->name, long_name.substr(0, 96));
  EXPECT_EQ(p->host, "192.0.2.7");
  EXPECT_EQ(p->kind, wire::DeviceKind::kPhone);
  EXPECT_GT(p->last_seen, 0);
  ASSERT_TRUE(discovered("phone"));
  EXPECT_TRUE(discovered("phone")->seen_at);
  EXPECT_FALSE(discovered("phone")->via_mdns);

  // A sighting that carries this node's own id is ignored: it is neither remembered nor placed in
  // the discovered table.
  apply_discovery_event(*a_.node, seen(sighting(a_.id(), "me", false)));
  EXPECT_FALSE(remembered(a_.id()));
  EXPECT_FALSE(discovered(a_.id()));
}

TEST_F(PeerUpdatesTest, AnnouncedWordsAreCutSoAPeerCannotGrowTheStateFile) {
  wire::Hello hello;
  hello.name = "phone";
  hello.tech = std::string(1 << 20, 't');
  hello.os = std::string(100, 'o');
  hello.ver = std::string(65, 'v');
  remember_peer(*a_.node, "phone", hello, asio::ip::make_address("192.0.2.7"));
  std::optional<storage::SeenPeer> p = remembered("phone");
  ASSERT_TRUE(p);
  // The tech of 1 MiB, the os of 100 bytes and the version of 65 bytes all exceed 64, and each is
  // cut to exactly kMaxPeerWordChars.
  EXPECT_EQ(p->tech, std::string(kMaxPeerWordChars, 't'));
  EXPECT_EQ(p->os, std::string(kMaxPeerWordChars, 'o'));
  EXPECT_EQ(p->ver, std::string(kMaxPeerWordChars, 'v'));
}

TEST_F(PeerUpdatesTest, AGreetingKeepsTheRememberedPortWhenItAnnouncesNone) {
  wire::Hello hello;
  hello.name = "phone";
  hello.port = 47821;
  remember_peer(*a_.node, "phone", hello, asio::ip::make_address("fe80::1"));
  // Port 0 announces no port, so the second greeting must leave 47821 in place.
  hello.port = 0;
  remember_peer(*a_.node, "phone", hello, asio::ip::make_address("fe80::1"));
  EXPECT_EQ(remembered("phone")->port, 47821);
  EXPECT_EQ(remembered("phone")->host, "fe80::1");
}

TEST_F(PeerUpdatesTest, AGoodbyeForgetsTheAddressButNotTheDevice) {
  apply_discovery_event(*a_.node, seen(sighting("phone", "Ann", true)));
  storage::SeenPeer before = *remembered("phone");
  // From elsewhere: anyone may send a goodbye in any device's name.
  apply_discovery_event(*a_.node,
                        {DiscoveryEvent::Bye{"phone", asio::ip::make_address("192.0.2.66")}});
  EXPECT_TRUE(discovered("phone"));
  apply_discovery_event(*a_.node,
                        {DiscoveryEvent::Bye{"phone", asio::ip::make_address("192.0.2.7")}});
  EXPECT_FALSE(discovered("phone"));
  // The heeded goodbye removes only the discovered entry; the remembered record, last_seen
  // included, is unchanged.
  EXPECT_EQ(remembered("phone"), before);
}

TEST_F(PeerUpdatesTest, ASightingNeverChangesWhatAGreetingSaid) {
  wire::Hello hello;
  hello.name = "Ann";
  hello.tech = "ann";
  hello.os = "android";
  hello.dev = wire::DeviceKind::kPhone;
  hello.ver = "2.0.0";
  hello.port = 47821;
  remember_peer(*a_.node, "phone", hello, asio::ip::make_address("192.0.2.7"));
  storage::SeenPeer greeted = *remembered("phone");

  Sighting forged = sighting("phone", "Mallory", false);
  forged.tech = "mallory";
  forged.dev = wire::DeviceKind::kComputer;
  forged.addr = asio::ip::make_address("192.0.2.66");
  forged.port = 1;
  apply_discovery_event(*a_.node, seen(forged));
  // Within greeting_hold, the sighting from another address is ignored whole: no field changes,
  // not even last_seen, and no discovered entry is made.
  EXPECT_EQ(remembered("phone"), greeted);
  EXPECT_FALSE(discovered("phone")) << "a recent greeting places the device elsewhere";

  // Once the greeting is old, a sighting says where to dial next (a device may move, and the
  // handshake checks who answers); still it changes nothing the greeting said.
  a_.node->last_greetings.lock()->at("phone").at -= a_.node->options.tuning.greeting_hold;
  // The greeting is now exactly greeting_hold old, which is no longer less than the hold, so the
  // sighting is taken.
  apply_discovery_event(*a_.node, seen(forged));
  storage::SeenPeer after = *remembered("phone");
  EXPECT_GE(after.last_seen, greeted.last_seen);
  // Only last_seen may differ; copying the old stamp in lets the whole record be compared at once.
  after.last_seen = greeted.last_seen;
  EXPECT_EQ(after, greeted);
  ASSERT_TRUE(discovered("phone"));
  EXPECT_EQ(discovered("phone")->addr, forged.addr);

  // Its goodbye counts only from where it last greeted.
  apply_discovery_event(*a_.node, {DiscoveryEvent::Bye{"phone", forged.addr}});
  EXPECT_TRUE(discovered("phone"));
  apply_discovery_event(*a_.node,
                        {DiscoveryEvent::Bye{"phone", asio::ip::make_address("192.0.2.7")}});
  EXPECT_FALSE(discovered("phone"));
}

TEST_F(PeerUpdatesTest, TheDiscoveredTableAndTheGreetingsStayBounded) {
  // Devices the user acted towards, so that the table fills: sightings are bounded (the next test).
  for (std::size_t i = 0; i < kMaxDiscovered; ++i) {
    std::string id = "d" + std::to_string(i);
    apply_discovery_event(*a_.node, seen(sighting(id, "x", false)));
    // Saving each device keeps it remembered past kMaxSightings, so all 1024 fresh entries stay
    // and fill the table.
    save_device(*a_.node, id);
  }
  apply_discovery_event(*a_.node, seen(sighting("late", "x", false)));
  EXPECT_FALSE(discovered("late")) << "every entry is fresh: the newcomer waits";
  EXPECT_FALSE(remembered("late"));
  // Only the 1024 saved devices remain remembered: the refused newcomer left no record at all.
  EXPECT_EQ(a_.node->store.lock()->state.peers_seen.size(), kMaxDiscovered);

  a_.node->discovery.discovered.lock()->at("d7").seen_at =
      std::chrono::steady_clock::now() - a_.node->options.tuning.beacon_freshness;
  // Entry d7 is now beacon_freshness old and no longer fresh, so the newcomer takes its place and
  // the table stays at kMaxDiscovered.
  apply_discovery_event(*a_.node, seen(sighting("late", "x", false)));
  EXPECT_TRUE(discovered("late"));
  EXPECT_FALSE(discovered("d7"));
  EXPECT_EQ(a_.node->discovery.discovered.lock()->size(), kMaxDiscovered);
  EXPECT_TRUE(remembered("late")) << "as a sighting";
  EXPECT_EQ(device_standing(*a_.node, "late"), Standing::kSighting);

  wire::Hello hello;
  hello.name = "x";
  // Sends kMaxGreetingsKept + 1 greetings from distinct ids, one more than is kept, so the first
  // one, g0, must make room.
  for (std::size_t i = 0; i <= kMaxGreetingsKept; ++i) {
    remember_peer(*a_.node, "g" + std::to_string(i), hello, asio::ip::make_address("192.0.2.7"));
  }
  // This lock is held to the end of the test body.
  auto greetings = a_.node->last_greetings.lock();
  EXPECT_EQ(greetings->size(), kMaxGreetingsKept);
  EXPECT_FALSE(greetings->contains("g0")) << "the greeting noted longest ago makes room";
  EXPECT_TRUE(greetings->contains("g" + std::to_string(kMaxGreetingsKept)));
}

TEST_F(PeerUpdatesTest, SightedDevicesAreBoundedAndOnlyThoseOnTheLinkAreTaken) {
  // Sends 44 more sightings of unsaved devices than kMaxSightings allows; the remembered count
  // must stop at kMaxSightings.
  for (std::size_t i = 0; i < kMaxSightings + 44; ++i) {
    apply_discovery_event(*a_.node, seen(sighting("f" + std::to_string(i), "x", false)));
  }
  EXPECT_EQ(a_.node->store.lock()->state.peers_seen.size(), kMaxSightings);
  EXPECT_FALSE(remembered("f0")) << "met first, forgotten first";
  EXPECT_TRUE(remembered("f" + std::to_string(kMaxSightings + 43)));
  // Writes the state at once rather than waiting for the scheduled save, so the file can be read
  // here.
  save_state_now(*a_.node);
  Result<std::string> state = platform::read_file(a_.dir.path() / "state.json", 1 << 24);
  ASSERT_TRUE(state.ok()) << state.status().to_string();
  // No JSON string in the file begins with f, so none of the sighted-only ids was written, though
  // they are still kept in memory.
  EXPECT_EQ(state->find("\"f"), std::string::npos) << "no sighted device is written";

  Sighting elsewhere = sighting("far", "x", false);
  // This sighting is off the link and comes from an address no setting names, so it is dropped.
  elsewhere.on_link = false;
  apply_discovery_event(*a_.node, seen(elsewhere));
  EXPECT_FALSE(remembered("far"));
  EXPECT_FALSE(discovered("far"));

  // A device the user acted towards is followed wherever it is seen.
  elsewhere.id = "f" + std::to_string(kMaxSightings + 43);
  // Once saved, the device is taken from an off-link address that no setting names.
  save_device(*a_.node, elsewhere.id);
  elsewhere.addr = asio::ip::make_address("198.51.100.4");
  apply_discovery_event(*a_.node, seen(elsewhere));
  ASSERT_TRUE(discovered(elsewhere.id));
  EXPECT_EQ(discovered(elsewhere.id)->addr, elsewhere.addr);
}

// Beacon targets and manual addresses reach devices on other subnets: a sighting from an
// address the settings name when it comes is taken as one from the link is, and one from any
// other address off the link is not.
TEST_F(PeerUpdatesTest, OffTheLinkANewDeviceIsTakenOnlyFromAnAddressTheSettingsName) {
  // Whether a sighting of `id` from `from` is taken: its address noted, the device remembered.
  auto taken = [&](const std::string& id, const char* from) {
    Sighting s = sighting(id, "x", false);
    s.addr = asio::ip::make_address(from);
    s.on_link = false;
    apply_discovery_event(*a_.node, seen(s));
    return discovered(id).has_value() && discovered(id)->addr == s.addr && remembered(id);
  };
  // Writes both address lists into the config under the store lock. The check reads them when each
  // sighting arrives.
  auto name = [&](std::vector<std::string> beacon_targets, std::vector<std::string> manual) {
    auto store = a_.node->store.lock();
    store->config.beacon_targets = std::move(beacon_targets);
    store->config.manual_peers = std::move(manual);
  };
  name({"198.51.100.4:47820"}, {"198.51.100.5"});
  EXPECT_FALSE(taken("unnamed", "198.51.100.6"));
  EXPECT_TRUE(taken("target", "198.51.100.4"));
  EXPECT_TRUE(taken("manual", "198.51.100.5"));
  EXPECT_EQ(device_standing(*a_.node, "manual"), Standing::kSighting)
      << "a named address is no act of the user";

  // A named address is no proof of who sends from it: it never moves a device that greeted
  // from elsewhere just now.
  wire::Hello hello;
  hello.name = "other";
  remember_peer(*a_.node, "greeted", hello, asio::ip::make_address("192.0.2.7"));
  EXPECT_FALSE(taken("greeted", "198.51.100.4"));

  name({}, {});
  EXPECT_FALSE(taken("later", "198.51.100.4")) << "an address no longer named is taken";
  name({}, {"198.51.100.6:47999"});
  EXPECT_TRUE(taken("unnamed", "198.51.100.6")) << "an address named since is not taken";
}

TEST_F(PeerUpdatesTest, ALostRecordKeepsAnAddressThatARecentBeaconVouchesFor) {
  apply_discovery_event(*a_.node, seen(sighting("mdns-only", "x", true)));
  apply_discovery_event(*a_.node, seen(sighting("both", "y", true)));
  apply_discovery_event(*a_.node, seen(sighting("both", "y", false)));
  apply_discovery_event(*a_.node, seen(sighting("stale", "z", true)));
  apply_discovery_event(*a_.node, seen(sighting("stale", "z", false)));
  a_.node->discovery.discovered.lock()->at("stale").seen_at =
      std::chrono::steady_clock::now() - a_.node->options.tuning.beacon_freshness;

  // "unknown" was never seen; losing it must change nothing and must not fail.
  for (const char* id : {"mdns-only", "both", "stale", "unknown"}) {
    apply_discovery_event(*a_.node, {DiscoveryEvent::Lost{id}});
  }
  EXPECT_FALSE(discovered("mdns-only"));
  ASSERT_TRUE(discovered("both"));
  // The entry survives because a recent beacon vouches for it, but it is no longer marked as seen
  // by mDNS.
  EXPECT_FALSE(discovered("both")->via_mdns);
  // The beacon for "stale" is beacon_freshness old and no longer recent, so the lost record
  // removes the entry.
  EXPECT_FALSE(discovered("stale"));
}

TEST_F(PeerUpdatesTest, ForgedSightingsAndGoodbyesLeaveALiveSessionAlone) {
  TestEngine& b = t_.add("bravo");
  t_.connect(a_, b);  // over 127.0.0.1
  const asio::ip::address attacker = asio::ip::make_address("10.9.9.9");
  Sighting forged = sighting(b.id(), "bravo", false);
  forged.addr = attacker;
  apply_discovery_event(*a_.node, seen(forged));
  EXPECT_FALSE(discovered(b.id())) << "a sighting moved a device with a live session";
  apply_discovery_event(*a_.node, {DiscoveryEvent::Bye{b.id(), attacker}});
  EXPECT_TRUE(a_.online(b.id()));

  // Even from the session's own address a goodbye, which carries no key, only forgets where
  // discovery saw the device.
  Sighting real = sighting(b.id(), "bravo", false);
  real.addr = asio::ip::make_address("127.0.0.1");
  apply_discovery_event(*a_.node, seen(real));
  ASSERT_TRUE(discovered(b.id()));
  apply_discovery_event(*a_.node,
                        {DiscoveryEvent::Bye{b.id(), asio::ip::make_address("127.0.0.1")}});
  EXPECT_FALSE(discovered(b.id()));
  // The goodbye forgot the discovered address but left the session online.
  EXPECT_TRUE(a_.online(b.id()));

  // A device that really leaves says bye on its session.
  t_.shut_down(b);
  // Only the session's own end takes the device offline; the loop runs until alpha sees it.
  ASSERT_NO_THROW(t_.run_until([&] { return !a_.online(b.id()); }))
      << "alpha never saw bravo's session end";
}

}  // namespace
}  // namespace vq::node
