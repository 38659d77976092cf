/*
 * Tests the passing-device rules through live engines and direct calls. A device that greets or
 * writes is listed and shown, but stays out of state.json and the chats folder until the user
 * replies. An acknowledgement from such a device makes no history. What it says is bounded per
 * device and in total, and only the kMaxPassingPeers met last are kept, while a confirmed one
 * stays. The helpers save before reading, so the file reflects what is in memory.
 */
#include "core/node/passing_peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/node/chat.h"
#include "core/node/history.h"
#include "core/node/peer_updates.h"
#include "core/node/peers.h"
#include "core/node/session.h"
#include "core/node/state_save.h"
#include "core/node/test_engines.h"
#include "core/platform/files.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;

// Forces a save first, so the text is what memory would write now. Any read error gives an empty
// text, in which no id is ever found.
std::string state_text(const TestEngine& e) {
  save_state_now(*e.node);
  Result<std::string> text = platform::read_file(e.dir.path() / "state.json", 1 << 24);
  return text.ok() ? *text : std::string();
}

bool listed(TestEngine& e, const std::string& id) {
  std::vector<api::PeerInfo> peers = list_peers(*e.node);
  return std::any_of(peers.begin(), peers.end(),
                     [&](const api::PeerInfo& p) { return p.id == id; });
}

bool has_history_file(const TestEngine& e, const std::string& conv) {
  return std::filesystem::exists(e.node->chat_log.path_of(conv));
}

std::vector<std::string> texts(const std::vector<storage::ChatEntry>& entries) {
  std::vector<std::string> out;
  // File entries carry no text and are shown as "(file)".
  for (const storage::ChatEntry& e : entries) out.push_back(e.text.value_or("(file)"));
  return out;
}

TEST(PassingPeers, AMessageKeepsItsSenderPassingUntilTheUserReplies) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  // b dials a, so a meets b through its greeting and holds b as passing.
  t.connect(b, a);
  EXPECT_TRUE(listed(a, b.id()));
  EXPECT_EQ(state_text(a).find(b.id()), std::string::npos);

  Result<storage::ChatEntry> said = t.run(send_message(b.node, a.id(), "hello"));
  ASSERT_TRUE(said.ok()) << said.status().to_string();
  t.run_until([&] { return !a.events_of<api::Event::Entry>().empty(); });
  EXPECT_EQ(state_text(a).find(b.id()), std::string::npos) << "a message alone saves nothing";
  EXPECT_FALSE(has_history_file(a, b.id()));
  // b sent the message, which counts as acting towards a, so b saves a at once.
  EXPECT_NE(state_text(b).find(a.id()), std::string::npos) << "the one who wrote keeps it";
  // Still shown: listed with the message, counted unread.
  EXPECT_EQ(texts(t.run(load_history_task(a.node, b.id(), 10))), std::vector<std::string>{"hello"});
  EXPECT_EQ(t.run(count_unread(a.node))[b.id()], 1U);

  Result<storage::ChatEntry> reply = t.run(send_message(a.node, b.id(), "hi"));
  ASSERT_TRUE(reply.ok()) << reply.status().to_string();
  EXPECT_NE(state_text(a).find(b.id()), std::string::npos) << "replying saves it";
  Result<std::vector<storage::ChatEntry>> saved = a.node->chat_log.load(b.id(), 10);
  ASSERT_TRUE(saved.ok()) << saved.status().to_string();
  // Replying ends passing: the kept "hello" is appended before the user's "hi".
  EXPECT_EQ(texts(*saved), (std::vector<std::string>{"hello", "hi"}));
}

TEST(PassingPeers, AnAcknowledgementFromAPassingDeviceMakesNoHistory) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(b, a);
  // An ack for an id a never sent is pushed straight onto b's outgoing frames.
  b.node->sessions.table.lock()->at(a.id()).outgoing.send(
      wire::Frame{wire::Frame::Ack{"never-sent"}});
  // Frames of a session are handled in order: once this message is in, so is the ack.
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), "after")).ok());
  t.run_until([&] { return !a.events_of<api::Event::Entry>().empty(); });
  // No Delivered event and no history file show the ack changed nothing on a.
  EXPECT_TRUE(a.events_of<api::Event::Delivered>().empty());
  EXPECT_FALSE(has_history_file(a, b.id()));
}

TEST(PassingPeers, WhatPassingDevicesSaidIsBoundedAndLeavesWithThem) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  wire::Hello hello = make_hello(*a.node, wire::ConnectionKind::kChat);
  asio::ip::address from = asio::ip::make_address("192.0.2.9");
  // remember_peer with a made-up hello and address makes p0, p1 and p2 passing without any
  // connection.
  for (const char* id : {"p0", "p1", "p2"}) remember_peer(*a.node, id, hello, from);
  for (std::size_t i = 0; i < kMaxPassingEntries + 5; ++i) {
    record_received_message(*a.node, "p0", "p0", "m" + std::to_string(i), std::to_string(i));
  }
  std::optional<std::vector<storage::ChatEntry>> p0 = passing_history(*a.node, "p0", 1000);
  ASSERT_TRUE(p0);
  // 105 messages with texts 0 to 104: the per-device bound keeps 100, so the oldest kept is "5".
  ASSERT_EQ(p0->size(), kMaxPassingEntries);
  EXPECT_EQ(p0->front().text, "5") << "the oldest went";

  // Two devices' worth of the longest messages are more than all passing devices may keep.
  std::string longest(kMaxMessageBytes, 'x');
  for (const char* id : {"p1", "p2"}) {
    for (std::size_t i = 0; i < kMaxPassingEntries; ++i) {
      // 200 of the longest messages exceed the 8 MiB that all passing devices may keep together.
      record_received_message(*a.node, id, id, "m" + std::to_string(i), longest);
    }
  }
  std::size_t p1 = passing_history(*a.node, "p1", 1000)->size();
  std::size_t p2 = passing_history(*a.node, "p2", 1000)->size();
  // While p1 and p2 fill up, fit_entries empties p0 first, as the device met first, then trims p1,
  // so p2, written last, keeps all of its entries.
  EXPECT_TRUE(passing_history(*a.node, "p0", 1000)->empty()) << "met first, gone first";
  EXPECT_LT(p1, kMaxPassingEntries);
  EXPECT_EQ(p2, kMaxPassingEntries) << "the last said stays";
  // entry_bytes also counts a fixed part and ids, so the texts alone must fit within the bound.
  EXPECT_LE((p1 + p2) * kMaxMessageBytes, kMaxPassingEntryBytes);
  EXPECT_TRUE(a.node->chat_log.conversations().empty()) << "no history file";

  // Meeting the bound's worth of others forgets p1 and p2 with what they said.
  for (std::size_t i = 0; i < kMaxPassingPeers; ++i) {
    // 253 of these bring the list to 256; the last three each push it over, forgetting p0, p1 and
    // p2 in turn along with all their kept bytes.
    remember_peer(*a.node, "q" + std::to_string(i), hello, from);
  }
  EXPECT_FALSE(passing_history(*a.node, "p1", 1000));
  EXPECT_EQ(a.node->passing.peers.lock()->entry_bytes, 0U);
}

TEST(PassingPeers, OnlyTheLastMetAreKeptAndAConfirmedOneStays) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  wire::Hello hello = make_hello(*a.node, wire::ConnectionKind::kChat);
  asio::ip::address from = asio::ip::make_address("192.0.2.9");
  auto id = [](std::size_t i) { return "p" + std::to_string(i); };
  for (std::size_t i = 0; i < kMaxPassingPeers; ++i) remember_peer(*a.node, id(i), hello, from);
  // Confirming p1 takes it off the list, leaving 255. The first new device fills the list to 256
  // without forgetting anyone, and the next two forget p0 and then p2, skipping p1.
  end_passing(*a.node, id(1));
  // Three more, one beyond the bound then two past it.
  for (std::size_t i = kMaxPassingPeers; i < kMaxPassingPeers + 3; ++i) {
    remember_peer(*a.node, id(i), hello, from);
  }

  auto store = a.node->store.lock();
  // p1 still being in peers_seen shows end_passing keeps the record, while note_passing_peer
  // erases the records of the devices it forgets.
  const auto& seen = store->state.peers_seen;
  EXPECT_FALSE(seen.contains(id(0))) << "met first";
  EXPECT_TRUE(seen.contains(id(1))) << "confirmed";
  EXPECT_FALSE(seen.contains(id(2)));
  EXPECT_TRUE(seen.contains(id(3)));
  EXPECT_TRUE(seen.contains(id(kMaxPassingPeers + 2)));
  EXPECT_EQ(seen.size(), kMaxPassingPeers + 1) << "the bound's worth of passing ones, and p1";
}

}  // namespace
}  // namespace vq::node
