/*
 * Tests for the engine's Wings layer: how the snapshot is assembled, and what blocking and
 * forgetting a device end. The helpers put transfer rows and pending offers straight into a Wings'
 * transfer table. They hand back the row's cancel token or the offer's receiver, so a test can see
 * afterwards what a Wings call cut off. Each test builds engines through TestEngines with the
 * wings layer and connects them where a live session matters. It then edits the node store under
 * its lock to set up state before the call under test.
 */
#include "core/engine/wings.h"

#include <gtest/gtest.h>

#include "core/engine/test_wings.h"
#include "core/node/ids.h"
#include "core/node/peers.h"
#include "core/storage/chat_entry.h"
#include "core/storage/ids.h"

namespace vq::engine {
namespace {

using node::testing::TestEngine;
using node::testing::TestEngines;
using testing::wings_of;
using State = api::TransferState;

// Builds one serialized incoming chat entry for `conv`. The snapshot test relies on its incoming
// direction and on `ts` being compared against the conversation's last_read mark; the fresh mid
// gives every appended line its own id.
std::string incoming_line(const std::string& conv, std::int64_t ts) {
  storage::ChatEntry e;
  e.dir = storage::Direction::kIn;
  e.conv = conv;
  e.sender_id = "s";
  e.sender_name = "s";
  e.text = "hi";
  e.ts = ts;
  e.mid = node::new_id();
  return storage::entry_line(e);
}

// A row of `peer` entered by hand; its token tells whether the row was cancelled, and
// `discarded`, when given, whether what it kept was discarded.
async::CancelToken transfer_with(transfer::Transfers& transfers, const std::string& peer,
                                 const std::string& tid, State state = State::kActive,
                                 storage::Direction dir = storage::Direction::kOut,
                                 bool* discarded = nullptr) {
  transfer::TransferEntry entry;
  entry.row.tid = tid;
  entry.row.peer_id = peer;
  entry.row.state = state;
  entry.row.dir = dir;
  // The discard hook is set only when a flag pointer is given. It sets the caller's flag, so a
  // test can tell whether cutting the row off also threw away what it kept.
  if (discarded != nullptr) entry.discard = [discarded] { *discarded = true; };
  // The token is taken before the entry is moved into the table. The tests then read cancellation
  // through this copy, so it must see the state of the row held in the table.
  async::CancelToken token = entry.cancel_token;
  transfers.insert_for_testing(std::move(entry));
  return token;
}

// An offer of `peer`'s waiting for the user; the receiver gets the answer.
async::OneShot<bool>::Receiver offer_from(transfer::Transfers& transfers, const std::string& peer,
                                          const std::string& tid) {
  // The sender half stays in the offer entry and the receiver goes to the caller. Declining the
  // offer shows up as `false` on the receiver's recv().
  auto [decision, answer] = async::OneShot<bool>::create();
  transfer::OfferEntry entry;
  entry.pending_offer.tid = tid;
  entry.pending_offer.peer_id = peer;
  entry.decision = std::move(decision);
  transfers.put_offer(std::move(entry));
  return std::move(answer);
}

// Only `blocked` is set; every other patch field keeps its default.
api::PeerPatch blocking(bool on) {
  api::PeerPatch p;
  p.blocked = on;
  return p;
}

// A lone engine's snapshot carries its own id, the fingerprint derived from that id, the node's
// bound non-zero TCP port and its config. The tables are empty and the update status is default.
TEST(Snapshot, AFreshEngineHasItsOwnPartsAndEmptyTables) {
  TestEngines t(testing::wings_layer());
  TestEngine& a = t.add("alpha");
  api::Snapshot s = t.run(wings_of(a)->snapshot());
  EXPECT_EQ(s.device_id, a.id());
  EXPECT_EQ(s.fingerprint, storage::fingerprint_of(a.id()));
  EXPECT_EQ(s.version, "2.0.0-alpha.8");
  EXPECT_EQ(s.tcp_port, a.node->tcp_port);
  EXPECT_NE(s.tcp_port, 0);
  EXPECT_EQ(s.config, node::config_snapshot(*a.node));
  EXPECT_EQ(s.config.display_name, "alpha");
  EXPECT_TRUE(s.peers.empty());
  EXPECT_TRUE(s.transfers.empty());
  EXPECT_TRUE(s.offers.empty());
  EXPECT_TRUE(s.unread.empty());
  EXPECT_EQ(s.update, api::UpdateStatus{});
}

// Unread counting worked through: "everyone" has entries at 100 and 300 with its mark at 200, so
// only the 300 entry counts, giving 1. Bravo's one entry sits exactly at its mark of 100, so bravo
// is left out of the map instead of appearing with 0.
TEST(Snapshot, CopiesTheTablesAndCountsOnlyUnreadIncomingEntries) {
  TestEngines t(testing::wings_layer());
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  // Connecting makes bravo the one listed peer and marks it online.
  t.connect(a, b);
  transfer::Transfers& transfers = *wings_of(a)->transfers;

  transfer_with(transfers, b.id(), "t1", State::kDone);
  async::OneShot<bool>::Receiver answer = offer_from(transfers, b.id(), "t2");

  ASSERT_TRUE(a.node->chat_log.append("everyone", incoming_line("everyone", 100)).ok());
  ASSERT_TRUE(a.node->chat_log.append("everyone", incoming_line("everyone", 300)).ok());
  ASSERT_TRUE(a.node->chat_log.append(b.id(), incoming_line(b.id(), 100)).ok());
  {
    // The store guard lives only in this block, so the lock is released before snapshot() runs.
    auto store = a.node->store.lock();
    store->state.last_read["everyone"] = 200;
    store->state.last_read[b.id()] = 100;  // the entry at the mark counts as read
  }

  api::Snapshot s = t.run(wings_of(a)->snapshot());
  EXPECT_EQ(s.peers, node::list_peers(*a.node));
  ASSERT_EQ(s.peers.size(), 1u);
  EXPECT_TRUE(s.peers[0].online);
  EXPECT_EQ(s.transfers, transfers.rows());
  ASSERT_EQ(s.transfers.size(), 1u);
  EXPECT_EQ(s.transfers[0].tid, "t1");
  EXPECT_EQ(s.offers, transfers.pending_offers());
  ASSERT_EQ(s.offers.size(), 1u);
  EXPECT_EQ(s.offers[0].tid, "t2");
  EXPECT_EQ(s.unread, (std::map<std::string, std::uint32_t>{{"everyone", 1}}));
}

// Blocking a device is one sequence: the node ends its session, then its offers are declined
// and its transfers cancelled; another device's stay.
TEST(Wings, BlockingCutsOffTheDevicesOffersAndTransfers) {
  TestEngines t(testing::wings_layer());
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(a, b);
  std::shared_ptr<Wings> wings = wings_of(a);
  // Each device gets one offer and one transfer, so the test can check that only bravo's are
  // ended.
  async::OneShot<bool>::Receiver answer = offer_from(*wings->transfers, b.id(), "offer1");
  async::OneShot<bool>::Receiver other = offer_from(*wings->transfers, "someone-else", "offer2");
  async::CancelToken theirs = transfer_with(*wings->transfers, b.id(), "t1");
  async::CancelToken others = transfer_with(*wings->transfers, "someone-else", "t2");

  Result<api::PeerInfo> info = wings->update_peer(b.id(), blocking(true));
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->blocked);
  // Blocking ends bravo's session before its offers and transfers are dealt with.
  EXPECT_FALSE(a.online(b.id()));
  // The declined offer answers its waiting receiver with false.
  EXPECT_EQ(t.run(answer.recv()), std::optional<bool>(false));
  EXPECT_TRUE(theirs.is_cancelled());
  EXPECT_FALSE(others.is_cancelled());
  // The other device's offer stays pending and its transfer stays uncancelled.
  EXPECT_TRUE(wings->transfers->has_offer("offer2"));

  // Blocking again finds nothing new to end.
  async::OneShot<bool>::Receiver later = offer_from(*wings->transfers, b.id(), "offer3");
  ASSERT_TRUE(wings->update_peer(b.id(), blocking(true)).ok());
  // The offer added after the first block survives the second update_peer call.
  EXPECT_TRUE(wings->transfers->has_offer("offer3"));
}

// Forgetting a device is one sequence: the node forgets it, then its transfers are cut off,
// what an interrupted receive kept with them. A refusal of the node cuts nothing.
TEST(Wings, ForgettingCutsOffTheDevicesTransfers) {
  TestEngines t(testing::wings_layer());
  TestEngine& a = t.add("alpha");
  std::shared_ptr<Wings> wings = wings_of(a);
  // Id of a device known only from the store, with no engine behind it.
  const std::string gone = "mfrggzdfmztwq2lknnwg23tpoa";
  {
    auto store = a.node->store.lock();
    store->state.peers_seen[gone].name = "Gone";
    // Marked blocked so that the first forget() is refused.
    store->state.peers_seen[gone].blocked = true;
  }
  bool discarded = false;
  async::CancelToken sending = transfer_with(*wings->transfers, gone, "t1");
  transfer_with(*wings->transfers, gone, "t2", State::kInterrupted, storage::Direction::kIn,
                &discarded);

  // The refusal names the device by its stored name, and nothing is cut off.
  EXPECT_EQ(wings->forget(gone).to_string(), "Gone is blocked; unblock it first.");
  EXPECT_FALSE(sending.is_cancelled());
  EXPECT_FALSE(discarded);

  // Unblocks directly in the store; the temporary lock guard is released at the end of this
  // statement.
  a.node->store.lock()->state.peers_seen[gone].blocked = false;
  ASSERT_TRUE(wings->forget(gone).ok());
  EXPECT_FALSE(a.node->store.lock()->state.peers_seen.contains(gone));
  EXPECT_TRUE(sending.is_cancelled());
  EXPECT_TRUE(discarded);
  // The interrupted receive stays in the table with state kCanceled, after its discard hook has
  // run.
  EXPECT_EQ(wings->transfers->row("t2")->state, State::kCanceled);
}

// A device in a transfer counts as used, whatever the transfer's state.
TEST(Wings, ForgettingTheUnusedSparesDevicesInTransfers) {
  TestEngines t(testing::wings_layer());
  TestEngine& a = t.add("alpha");
  std::shared_ptr<Wings> wings = wings_of(a);
  // Both devices are seen, but only "sending" appears in a transfer, and that transfer is already
  // kDone.
  for (const char* id : {"plain", "sending"}) a.node->store.lock()->state.peers_seen[id].name = id;
  transfer_with(*wings->transfers, "sending", "t1", State::kDone);

  // unused_devices() lists only "plain", and forget_unused() reports that one device was removed.
  EXPECT_EQ(t.run(wings->unused_devices()), std::vector<std::string>{"plain"});
  EXPECT_EQ(t.run(wings->forget_unused()), 1u);
  auto store = a.node->store.lock();
  EXPECT_FALSE(store->state.peers_seen.contains("plain"));
  EXPECT_TRUE(store->state.peers_seen.contains("sending"));
}

}  // namespace
}  // namespace vq::engine
