/*
 * Checks the display order on hand-built PeerInfo values, the list and names drawn from one
 * engine's remembered devices, and the debounced peers event between two connected engines. That
 * includes the online ids published on sessions.listed_online alongside each list.
 */
#include "core/node/peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/node/devices.h"
#include "core/node/test_engines.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;

// The id copies the name so the sorted order can be read back by id.
api::PeerInfo peer(std::string name, bool pinned = false, bool blocked = false,
                   bool online = false) {
  api::PeerInfo p;
  p.id = name;
  p.name = std::move(name);
  p.pinned = pinned;
  p.blocked = blocked;
  p.online = online;
  return p;
}

std::vector<std::string> names_in_order(std::vector<api::PeerInfo> peers) {
  std::stable_sort(peers.begin(), peers.end(), peer_order);
  std::vector<std::string> names;
  for (const api::PeerInfo& p : peers) names.push_back(p.id);
  return names;
}

TEST(PeerOrder, PinnedThenUnblockedThenOnlineThenName) {
  std::vector<api::PeerInfo> peers = {
      peer("bobby"),
      peer("Bob"),
      peer("alice"),
      peer("online", false, false, true),
      peer("pinned-offline", true),
      peer("pinned-blocked-online", true, true, true),
      peer("blocked", false, true),
      peer("\xC3\x89mile"),  // Émile: lower-cased to émile, after the ASCII names
  };
  // Pinned comes first, and among pinned the blocked one sorts second despite being online. Names
  // are compared lower-cased: "bob" is a prefix of "bobby" and comes first. Émile's first byte,
  // 0xC3, sorts after every ASCII letter, and blocked comes last.
  EXPECT_EQ(names_in_order(peers),
            (std::vector<std::string>{"pinned-offline", "pinned-blocked-online", "online", "alice",
                                      "Bob", "bobby", "\xC3\x89mile", "blocked"}));
}

TEST(ListPeers, ShowsRememberedDevicesButNeverThisOne) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  {
    auto store = a.node->store.lock();
    storage::SeenPeer self;
    self.name = "me";
    // This node itself is stored as remembered to show that list_peers leaves it out.
    store->state.peers_seen[a.id()] = self;
    storage::SeenPeer kitchen;
    kitchen.name = "DESKTOP-7";
    kitchen.alias = "Kitchen";
    kitchen.host = "10.0.0.7";
    kitchen.port = 47821;
    store->state.peers_seen["kitchenid"] = kitchen;
  }
  std::vector<api::PeerInfo> peers = list_peers(*a.node);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].id, "kitchenid");
  EXPECT_EQ(peers[0].name, "Kitchen");
  EXPECT_EQ(peers[0].device_name, "DESKTOP-7");
  EXPECT_EQ(peers[0].host, "10.0.0.7");
  EXPECT_FALSE(peers[0].online);

  EXPECT_EQ(peer_name(*a.node, "kitchenid"), "Kitchen");
  // This id is not remembered, so its fingerprint is returned.
  EXPECT_EQ(peer_name(*a.node, "abcdefghijklmnop"), "abcd-efgh-ijkl");
}

TEST(PeersEvent, ABurstOfChangesGivesOneEventWithTheListOfTheTables) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(a, b);
  t.run_until([&] {
    auto events = a.events_of<api::Event::Peers>();
    return !events.empty() && !events.back().peers.empty() && events.back().peers[0].online;
  });
  auto events = a.events_of<api::Event::Peers>();
  EXPECT_EQ(events.back().peers, list_peers(*a.node));
  EXPECT_EQ(events.back().peers[0].name, "bravo");

  std::size_t before = a.events_of<api::Event::Peers>().size();
  // Ten calls in a row: only the first spawns a task, and the flag stays set until that task
  // clears it.
  for (int i = 0; i < 10; ++i) schedule_peers_event(*a.node);
  EXPECT_TRUE(a.node->pending.peers_event.load());
  // The flag is cleared before the list is built, so the new event is awaited separately.
  t.run_until([&] { return !a.node->pending.peers_event.load(); });
  t.run_until([&] { return a.events_of<api::Event::Peers>().size() > before; });
  // A later request is published after anything the burst could still have produced: its
  // timer starts last and runs as long.
  schedule_peers_event(*a.node);
  t.run_until([&] { return a.events_of<api::Event::Peers>().size() > before + 1; });
  // Exactly two new events: one for the whole burst and one for the later request.
  EXPECT_EQ(a.events_of<api::Event::Peers>().size(), before + 2);
}

// Every device list published, debounced or on a request, also reaches the node's own seam
// with the devices online, even one that was online all along.
TEST(PeersEvent, EveryListPublishedNamesTheDevicesOnlineOnTheSeam) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  auto lists = a.node->sessions.listed_online.subscribe();
  auto next_list = [&] {
    std::optional<async::Broadcast<std::vector<std::string>>::Received> item;
    // Polls try_recv until the broadcast yields an item.
    t.run_until([&] { return (item = lists.try_recv()).has_value(); });
    return std::get<std::vector<std::string>>(*item);
  };
  t.connect(a, b);
  std::vector<std::string> online;
  while (online.empty()) online = next_list();
  EXPECT_EQ(online, std::vector<std::string>{b.id()});

  api::PeerPatch alias;
  alias.alias = "Bravo";
  // A device request publishes its own list, and that list still names b as online.
  ASSERT_TRUE(update_peer(*a.node, b.id(), alias).ok());
  EXPECT_EQ(next_list(), std::vector<std::string>{b.id()}) << "a device request's list";

  t.shut_down(b);
  // Skips lists until one arrives with no device online.
  t.run_until([&] { return !a.online(b.id()); });
  while (!online.empty()) online = next_list();
}

}  // namespace
}  // namespace vq::node
