/*
 * Tests build_snapshot on in-process engines. A fresh engine must report its own identity parts
 * and empty tables. An engine with a connected peer, a seeded transfer and offer, and chat entries
 * around read marks must report copies of those tables and unread counts only for entries past
 * each mark.
 */
#include "core/node/snapshot.h"

#include <gtest/gtest.h>

#include "core/node/ids.h"
#include "core/node/peers.h"
#include "core/node/test_engines.h"
#include "core/storage/chat_entry.h"
#include "core/storage/ids.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;

// Builds one stored chat line received in `conv` at stamp `ts`. It is given a fresh message id
// from new_id, so that each call yields its own entry.
std::string incoming_line(const std::string& conv, std::int64_t ts) {
  storage::ChatEntry e;
  e.dir = storage::Direction::kIn;
  e.conv = conv;
  e.sender_id = "s";
  e.sender_name = "s";
  e.text = "hi";
  e.ts = ts;
  e.mid = new_id();
  return storage::entry_line(e);
}

TEST(BuildSnapshot, AFreshEngineHasItsOwnPartsAndEmptyTables) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  api::Snapshot s = t.run(build_snapshot(a.node));
  EXPECT_EQ(s.device_id, a.id());
  EXPECT_EQ(s.fingerprint, storage::fingerprint_of(a.id()));
  EXPECT_EQ(s.version, "2.0.0-alpha.8");
  EXPECT_EQ(s.tcp_port, a.node->tcp_port);
  // A nonzero port shows that the engine really bound a listener rather than leaving the field at
  // zero.
  EXPECT_NE(s.tcp_port, 0);
  EXPECT_EQ(s.config, config_snapshot(*a.node));
  EXPECT_EQ(s.config.display_name, "alpha");
  EXPECT_TRUE(s.peers.empty());
  EXPECT_TRUE(s.transfers.empty());
  EXPECT_TRUE(s.offers.empty());
  EXPECT_TRUE(s.unread.empty());
  // build_snapshot never fills the update status, so it must equal a default-built one.
  EXPECT_EQ(s.update, api::UpdateStatus{});
}

TEST(BuildSnapshot, CopiesTheTablesAndCountsOnlyUnreadIncomingEntries) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(a, b);

  api::TransferSnapshot done;
  done.tid = "t1";
  done.peer_id = b.id();
  done.state = api::TransferState::kDone;
  TransferEntry transfer;
  transfer.row = done;
  // The row is stored as kDone, which checks that finished transfers are still copied into the
  // snapshot.
  a.node->transfers.lock()->emplace("t1", std::move(transfer));
  api::PendingOffer offer;
  offer.tid = "t2";
  offer.peer_id = b.id();
  offer.label = "photos (3 files)";
  OfferEntry pending;
  pending.pending_offer = offer;
  a.node->offers.lock()->emplace("t2", std::move(pending));

  ASSERT_TRUE(a.node->chat_log.append("everyone", incoming_line("everyone", 100)).ok());
  ASSERT_TRUE(a.node->chat_log.append("everyone", incoming_line("everyone", 300)).ok());
  ASSERT_TRUE(a.node->chat_log.append(b.id(), incoming_line(b.id(), 100)).ok());
  {
    auto store = a.node->store.lock();
    // Worked example: "everyone" has entries at 100 and 300 with its mark at 200, so only 300 is
    // unread, giving 1. The peer's single entry at 100 sits exactly on its mark of 100, so that
    // conversation has no key at all in `unread`.
    store->state.last_read["everyone"] = 200;
    store->state.last_read[b.id()] = 100;  // the entry at the mark counts as read
  }

  api::Snapshot s = t.run(build_snapshot(a.node));
  EXPECT_EQ(s.peers, list_peers(*a.node));
  ASSERT_EQ(s.peers.size(), 1u);
  EXPECT_TRUE(s.peers[0].online);
  EXPECT_EQ(s.transfers, std::vector<api::TransferSnapshot>{done});
  EXPECT_EQ(s.offers, std::vector<api::PendingOffer>{offer});
  EXPECT_EQ(s.unread, (std::map<std::string, std::uint32_t>{{"everyone", 1}}));
}

}  // namespace
}  // namespace vq::node
