/*
 * Tests device management on in-process engines: alias rules, flag updates and their single peers
 * event, and refusal of unknown ids and of this device. It also covers blocking and unblocking as
 * the session goes down and comes back, and forgetting with its preconditions and cleanup. The
 * remaining tests cover history-file ownership, add_peer trimming and validation, and mark_read's
 * save. DevicesTest connects alpha and bravo before each test and acts from alpha's side.
 */
#include "core/node/devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/node/dial.h"
#include "core/node/ids.h"
#include "core/node/peers.h"
#include "core/node/test_engines.h"
#include "core/platform/files.h"
#include "core/storage/chat_entry.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;

// Sets only the alias, so every other member stays absent and keeps its stored value.
api::PeerPatch alias(std::string text) {
  api::PeerPatch p;
  p.alias = std::move(text);
  return p;
}

// Sets only blocked; as update_peer compares it, false is an explicit unblock that dials, unlike
// an absent value.
api::PeerPatch blocking(bool on) {
  api::PeerPatch p;
  p.blocked = on;
  return p;
}

// Alpha and bravo with a chat session, as alpha's user sees bravo.
class DevicesTest : public ::testing::Test {
 protected:
  // Each test starts with a live session, so bravo is online as alpha sees it.
  void SetUp() override { t_.connect(a_, b_); }

  // Drops newly_blocked for the tests that look only at the PeerInfo.
  Result<api::PeerInfo> update(api::PeerPatch patch) {
    Result<PeerUpdate> updated = update_peer(*a_.node, b_.id(), patch);
    if (!updated.ok()) return updated.status();
    return updated->peer;
  }
  // Reads bravo's record as alpha stores it; at() throws when alpha no longer remembers bravo.
  const storage::SeenPeer& seen() { return a_.node->store.lock()->state.peers_seen.at(b_.id()); }
  // The device lists that `action` publishes before it returns.
  template <class F>
  std::vector<std::vector<api::PeerInfo>> lists_published_by(F action) {
    // The subscription comes before the action and is drained with try_recv after it. Only events
    // published before the action returns are counted, which is the publish-at-once rule devices.h
    // states.
    auto events = a_.node->events.subscribe();
    action();
    std::vector<std::vector<api::PeerInfo>> lists;
    while (auto next = events.try_recv()) {
      // Other event kinds and messages that are not api::Event are skipped.
      if (auto* event = std::get_if<api::Event>(&*next)) {
        if (auto* peers = std::get_if<api::Event::Peers>(&event->value)) {
          lists.push_back(peers->peers);
        }
      }
    }
    return lists;
  }
  TestEngines t_;
  TestEngine& a_ = t_.add("alpha");
  TestEngine& b_ = t_.add("bravo");
};

TEST_F(DevicesTest, AnAliasIsTrimmedAndDroppedWhenItIsTheDevicesOwnName) {
  struct Case {
    std::string alias;
    std::string stored;
  };
  // The cases cover white space including a tab being trimmed, and bravo's own name and a blank
  // alias both clearing it. The last case is exactly 48 characters, which still fits.
  const Case cases[] = {
      {"  Kitchen \t", "Kitchen"},
      {"bravo", ""},
      {"   ", ""},
      {std::string(48, 'x'), std::string(48, 'x')},
  };
  for (const Case& c : cases) {
    Result<api::PeerInfo> info = update(alias(c.alias));
    ASSERT_TRUE(info.ok()) << info.status().to_string();
    EXPECT_EQ(seen().alias, c.stored);
    // With no alias, the shown name falls back to the device's own name.
    EXPECT_EQ(info->name, c.stored.empty() ? "bravo" : c.stored);
    EXPECT_EQ(info->device_name, "bravo");
  }

  std::string greek48;
  // Each character is two bytes, and the limit counts characters, so 96 bytes pass.
  for (int i = 0; i < 48; ++i) greek48 += "\xCE\xB1";  // α: 48 characters, 96 bytes
  ASSERT_TRUE(update(alias(" " + greek48 + " ")).ok());
  EXPECT_EQ(seen().alias, greek48);

  // 49 characters are refused, and the stored alias keeps its previous value.
  Result<api::PeerInfo> refused = update(alias(greek48 + "\xCE\xB1"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().to_string(), "The name is too long (max 48 characters).");
  EXPECT_EQ(seen().alias, greek48);
}

TEST_F(DevicesTest, FlagsAreStoredAndEveryUpdateIsPublishedAtOnce) {
  api::PeerPatch patch;
  patch.pinned = true;
  patch.files = storage::FilesPolicy::kAlwaysAsk;
  std::optional<Result<api::PeerInfo>> info;
  // Exactly one list goes out, equal to a one-element list of the returned info, since bravo is
  // alpha's only remembered device.
  auto lists = lists_published_by([&] { info.emplace(update(patch)); });
  ASSERT_TRUE(info->ok());
  EXPECT_TRUE((*info)->pinned);
  EXPECT_TRUE((*info)->online);
  EXPECT_EQ((*info)->files, storage::FilesPolicy::kAlwaysAsk);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0], std::vector{**info});

  // Nothing given: nothing changes, and the list still goes out.
  storage::SeenPeer kept = seen();
  std::optional<Result<api::PeerInfo>> same;
  // An empty patch changes nothing and still publishes one list.
  lists = lists_published_by([&] { same.emplace(update({})); });
  ASSERT_TRUE(same->ok());
  EXPECT_EQ(**same, **info);
  EXPECT_EQ(seen(), kept);
  EXPECT_EQ(lists.size(), 1u);
}

TEST_F(DevicesTest, OnlyRememberedOtherDevicesCanBeUpdated) {
  // Both a never-seen id and alpha's own id are refused. The check after the loop confirms no
  // record was created for alpha.
  for (const std::string& id : {std::string("nobody"), a_.id()}) {
    Result<PeerUpdate> info = update_peer(*a_.node, id, alias("x"));
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.status().to_string(), "unknown device");
  }
  EXPECT_FALSE(a_.node->store.lock()->state.peers_seen.contains(a_.id()));
}

TEST_F(DevicesTest, BlockingEndsTheSessionAndKeepsTheDeviceOut) {
  // Alpha reports bravo offline at once. Bravo learns only when bye arrives, so the test waits for
  // it.
  Result<PeerUpdate> info = update_peer(*a_.node, b_.id(), blocking(true));
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->newly_blocked);
  EXPECT_TRUE(info->peer.blocked);
  EXPECT_FALSE(info->peer.online);
  EXPECT_FALSE(a_.online(b_.id()));
  t_.run_until([&] { return !b_.online(a_.id()); });  // bravo heard bye

  // Bravo cannot get back in.
  Status dialled = t_.run(connect_session(b_.node, a_.address(), a_.id()));
  EXPECT_FALSE(dialled.ok());
  EXPECT_FALSE(a_.online(b_.id()));

  // Blocking again blocks nothing new.
  Result<PeerUpdate> again = update_peer(*a_.node, b_.id(), blocking(true));
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->newly_blocked);

  // Unblocking dials bravo again at its remembered address.
  Result<api::PeerInfo> unblocked = update(blocking(false));
  ASSERT_TRUE(unblocked.ok());
  EXPECT_FALSE(unblocked->blocked);
  t_.run_until([&] { return a_.online(b_.id()) && b_.online(a_.id()); });
}

TEST_F(DevicesTest, ForgettingNeedsAnOfflineUnblockedDeviceAndTakesEverythingOfIt) {
  // A history file, a read mark and a reconnect count are seeded so the cleanup can be checked.
  ASSERT_TRUE(a_.node->chat_log.append(b_.id(), "{}").ok());
  a_.node->store.lock()->state.last_read[b_.id()] = 5;
  a_.node->dialling.reconnect_attempts.lock()->emplace(b_.id(), 3);

  // The device being online is the first refusal.
  Status online = forget_peer(*a_.node, b_.id());
  EXPECT_EQ(online.to_string(), "bravo is online; only offline devices can be removed.");

  // The alias "Bee" is what the blocked message shows, since the alias is preferred over the name.
  api::PeerPatch bee = blocking(true);
  bee.alias = "Bee";
  ASSERT_TRUE(update(bee).ok());
  Status blocked = forget_peer(*a_.node, b_.id());
  EXPECT_EQ(blocked.to_string(), "Bee is blocked; unblock it first.");
  // A refused forget leaves the history file in place.
  EXPECT_TRUE(platform::entry_exists(a_.node->chat_log.path_of(b_.id())));

  // Unblocked and offline (bravo is gone, so the redial fails).
  t_.shut_down(b_);
  ASSERT_TRUE(update(blocking(false)).ok());
  t_.run_until([&] { return a_.node->dialling.connecting.lock()->empty(); });
  ASSERT_FALSE(a_.online(b_.id()));

  Status forgotten;
  // One list is published, and it is empty because bravo was the only device.
  auto lists = lists_published_by([&] { forgotten = forget_peer(*a_.node, b_.id()); });
  ASSERT_TRUE(forgotten.ok());
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(lists[0].empty());
  EXPECT_FALSE(a_.node->store.lock()->state.peers_seen.contains(b_.id()));
  EXPECT_FALSE(a_.node->store.lock()->state.last_read.contains(b_.id()));
  EXPECT_FALSE(a_.node->dialling.reconnect_attempts.lock()->contains(b_.id()));
  EXPECT_FALSE(platform::entry_exists(a_.node->chat_log.path_of(b_.id())));

  // A second forget finds no record.
  EXPECT_EQ(forget_peer(*a_.node, b_.id()).to_string(), "unknown device");
}

TEST(ForgetPeer, DeletesOnlyTheDevicesOwnHistoryFile) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  // Device ids come from what devices announce: one whose characters the file naming drops
  // would name another conversation's file.
  for (const std::string& id : {std::string("everyone"), std::string("every.one")}) {
    // The records are made straight in the store with only a name, so neither device has a
    // session.
    a.node->store.lock()->state.peers_seen[id].name = "x";
  }
  ASSERT_TRUE(a.node->chat_log.append("everyone", "{}").ok());
  // The file survives both forgets because, by the ownership check in erase_device, neither device
  // owns it.
  ASSERT_TRUE(forget_peer(*a.node, "every.one").ok());
  ASSERT_TRUE(forget_peer(*a.node, "everyone").ok());
  EXPECT_TRUE(platform::entry_exists(a.node->chat_log.path_of("everyone")));
}

TEST(ForgetPeer, AHistoryThatCannotBeDeletedIsANoticeNotAFailure) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  a.node->store.lock()->state.peers_seen["gone"].name = "Gone";
  // A directory at the history path makes the deletion fail.
  ASSERT_TRUE(platform::create_directories(a.node->chat_log.path_of("gone"), 0700).ok());
  // The forget still succeeds and the record is gone. The notice arrives later as a log event,
  // hence the wait.
  ASSERT_TRUE(forget_peer(*a.node, "gone").ok());
  EXPECT_FALSE(a.node->store.lock()->state.peers_seen.contains("gone"));
  t.run_until([&] {
    auto logs = a.events_of<api::Event::Log>();
    return std::any_of(logs.begin(), logs.end(), [](const api::Event::Log& l) {
      return l.message.starts_with("Could not delete the chat history: could not delete ");
    });
  });
}

TEST(AddPeer, AppendsATrimmedNewAddressAndRefusesABadOne) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  auto manual = [&] { return config_snapshot(*a.node).manual_peers; };
  // Addresses of this computer: the manual dialler tries them, and nothing leaves it.
  ASSERT_TRUE(add_peer(*a.node, "  127.0.0.5:47821\n").ok());
  ASSERT_TRUE(add_peer(*a.node, "127.0.0.5:47821").ok());
  ASSERT_TRUE(add_peer(*a.node, "LocalHost").ok());
  ASSERT_TRUE(add_peer(*a.node, "localhost").ok());
  EXPECT_EQ(manual(), (std::vector<std::string>{"127.0.0.5:47821", "LocalHost", "localhost"}));

  // An IPv6 address with a port but no brackets is refused by update_settings, and the list keeps
  // its three entries.
  Status refused = add_peer(*a.node, "fe80::1:47821");
  EXPECT_EQ(refused.to_string(), "Invalid address: \"fe80::1:47821\" (use host or host:port).");
  EXPECT_EQ(manual().size(), 3u);
  // Four config events are expected, one per accepted add_peer including the repeated one, and
  // none for the refusal.
  t.run_until([&] { return a.events_of<api::Event::Config>().size() == 4; });
  EXPECT_EQ(a.events_of<api::Event::Config>().back().config.manual_peers, manual());
}

TEST(MarkRead, StampsTheConversationAndSavesTheState) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  // The stamp must fall between two readings of the clock taken around the call.
  std::int64_t before = now_ms();
  mark_read(*a.node, "everyone");
  std::int64_t stamp = a.node->store.lock()->state.last_read.at("everyone");
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, now_ms());
  // The save is scheduled rather than immediate, so the test polls state.json until the stamp
  // appears.
  t.run_until([&] {
    Result<std::string> text = platform::read_file(a.dir.path() / "state.json", 1 << 20);
    return text.ok() && text->find(std::to_string(stamp)) != std::string::npos;
  });
}

}  // namespace
}  // namespace vq::node
