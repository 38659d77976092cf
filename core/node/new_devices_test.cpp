#include "core/node/new_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/node/chat.h"
#include "core/node/devices.h"
#include "core/node/history.h"
#include "core/node/peer_updates.h"
#include "core/node/peers.h"
#include "core/node/session.h"
#include "core/node/state_save.h"
#include "core/node/test_engines.h"
#include "core/platform/files.h"
#include "core/storage/state.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;
using wire::Frame;

// What "state.json" holds for `id` once the state is saved; nothing when it holds no record.
std::optional<storage::SeenPeer> saved_record(const TestEngine& e, const std::string& id) {
  save_state_now(*e.node);
  Result<std::string> text = platform::read_file(e.dir.path() / "state.json", 1 << 24);
  if (!text.ok()) return std::nullopt;
  storage::State state = storage::read_state_text(*text);
  auto it = state.peers_seen.find(id);
  if (it == state.peers_seen.end()) return std::nullopt;
  return it->second;
}

bool listed(TestEngine& e, const std::string& id) {
  std::vector<api::PeerInfo> peers = list_peers(*e.node);
  return std::any_of(peers.begin(), peers.end(),
                     [&](const api::PeerInfo& p) { return p.id == id; });
}

bool remembered(TestEngine& e, const std::string& id) {
  return e.node->store.lock()->state.peers_seen.contains(id);
}

bool has_history_file(const TestEngine& e, const std::string& conv) {
  return std::filesystem::exists(e.node->chat_log.path_of(conv));
}

std::vector<std::string> texts(const std::vector<storage::ChatEntry>& entries) {
  std::vector<std::string> out;
  for (const storage::ChatEntry& e : entries) out.push_back(e.text.value_or("(file)"));
  return out;
}

// A forged beacon: a fresh id at an address on the link, with nothing to dial.
DiscoveryEvent forged_sighting(std::size_t n) {
  Sighting s;
  s.id = "forged" + std::to_string(n);
  s.name = "x";
  s.addr = asio::ip::make_address("127.0.0.9");
  s.on_link = true;
  return DiscoveryEvent{DiscoveryEvent::Seen{std::move(s)}};
}

// Greets `e` as device `id` from `address`, as a connection's greeting would.
void greet(TestEngine& e, const std::string& id, const char* address) {
  wire::Hello hello = make_hello(*e.node, wire::ConnectionKind::kChat);
  remember_peer(*e.node, id, hello, asio::ip::make_address(address));
}

// `text` recorded as received from `id` in its own conversation; whether it was stored.
bool said(TestEngine& e, const std::string& id, const std::string& mid, const std::string& text) {
  return record_received_message(*e.node, id, id, mid, text);
}

void set_last_seen(TestEngine& e, const std::string& id, std::int64_t at) {
  e.node->store.lock()->state.peers_seen.at(id).last_seen = at;
}

TEST(NewDevices, WhatANewDeviceSaidOutlivesAFloodOfSightingsAndARestart) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(b, a);
  Result<storage::ChatEntry> hi = t.run(send_message(b.node, a.id(), "hi"));
  ASSERT_TRUE(hi.ok()) << hi.status().to_string();
  t.run_until([&] { return !b.events_of<api::Event::Delivered>().empty(); });
  EXPECT_TRUE(is_new_device(*a.node, b.id())) << "a message alone is no act of the user";
  EXPECT_TRUE(has_history_file(a, b.id())) << "written at once";

  // Forged beacons, each with a fresh id and no key: far more than any bound.
  for (std::size_t i = 0; i < 1000; ++i) apply_discovery_event(*a.node, forged_sighting(i));
  EXPECT_TRUE(remembered(a, b.id()));
  EXPECT_TRUE(listed(a, "forged999"));
  EXPECT_FALSE(listed(a, "forged0")) << "sightings are bounded among themselves";

  t.shut_down(b);
  t.shut_down(a);
  t.restart(a);
  EXPECT_TRUE(listed(a, b.id()));
  EXPECT_EQ(texts(t.run(load_history_task(a.node, b.id(), 10))), std::vector<std::string>{"hi"});
  EXPECT_EQ(t.run(count_unread(a.node))[b.id()], 1U);
  EXPECT_TRUE(is_new_device(*a.node, b.id())) << "still new: bounded among new devices";
  EXPECT_FALSE(listed(a, "forged999")) << "a sighting is never written";
  std::optional<storage::SeenPeer> record = saved_record(a, b.id());
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->new_device);
}

TEST(NewDevices, ActingTowardsANewDeviceSavesIt) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(b, a);
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), "hello")).ok());
  t.run_until([&] { return !a.events_of<api::Event::Entry>().empty(); });
  ASSERT_TRUE(saved_record(a, b.id())->new_device);

  Result<storage::ChatEntry> reply = t.run(send_message(a.node, b.id(), "hi"));
  ASSERT_TRUE(reply.ok()) << reply.status().to_string();
  EXPECT_FALSE(is_new_device(*a.node, b.id()));
  std::optional<storage::SeenPeer> record = saved_record(a, b.id());
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->new_device);
  EXPECT_EQ(texts(a.node->chat_log.load(b.id(), 10)), (std::vector<std::string>{"hello", "hi"}));
}

TEST(NewDevices, AnAcknowledgementFromANewDeviceMakesNoHistoryLine) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(b, a);
  b.node->sessions.table.lock()->at(a.id()).outgoing.send(Frame{Frame::Ack{"never-sent"}});
  // Frames of a session are handled in order: once this message is in, so is the ack.
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), "after")).ok());
  t.run_until([&] { return !a.events_of<api::Event::Entry>().empty(); });
  EXPECT_TRUE(a.events_of<api::Event::Delivered>().empty());
  EXPECT_EQ(texts(a.node->chat_log.load(b.id(), 10)), std::vector<std::string>{"after"});
}

// Greeted devices beyond the bounds of number: which goes.
TEST(NewDevices, BeyondTheirNumberTheOldestNewDeviceGoesReadBeforeUnreadAndNeverASavedOne) {
  TestEngines t;
  TestEngine& a = t.add("alpha", [](NodeOptions& o) {
    o.new_devices.count = 4;
    o.new_devices.count_per_address = 2;
  });
  greet(a, "saved", "192.0.2.1");
  save_device(*a.node, "saved");
  set_last_seen(a, "saved", 1);
  greet(a, "n1", "192.0.2.1");
  greet(a, "n2", "192.0.2.2");
  greet(a, "n3", "192.0.2.3");
  greet(a, "n4", "192.0.2.4");
  ASSERT_TRUE(said(a, "n1", "m1", "unread"));
  ASSERT_TRUE(said(a, "n2", "m2", "read"));
  mark_read(*a.node, "n2");
  for (auto [id, at] : {std::pair{"n1", 10}, {"n2", 20}, {"n3", 30}, {"n4", 40}}) {
    set_last_seen(a, id, at);
  }

  // One more in all: the oldest without unread entries goes, with its history file.
  greet(a, "n5", "192.0.2.5");
  EXPECT_FALSE(remembered(a, "n2"));
  EXPECT_FALSE(has_history_file(a, "n2"));
  EXPECT_TRUE(remembered(a, "n1")) << "older, but with an unread message";
  EXPECT_TRUE(remembered(a, "saved"));

  // A third at one address: one of that address goes, not an older one elsewhere.
  set_last_seen(a, "n5", 50);
  greet(a, "n6", "192.0.2.5");
  EXPECT_FALSE(remembered(a, "n3")) << "one more in all";
  greet(a, "n7", "192.0.2.5");
  EXPECT_FALSE(remembered(a, "n5"));
  EXPECT_TRUE(remembered(a, "n4"));
  EXPECT_TRUE(remembered(a, "n6"));
  EXPECT_TRUE(remembered(a, "n7"));
  EXPECT_TRUE(remembered(a, "saved"));
  EXPECT_EQ(new_device_ids(*a.node).size(), 4U);
}

TEST(NewDevices, ASightingOfANewIdNeverMakesAGreetedDeviceGo) {
  TestEngines t;
  TestEngine& a = t.add("alpha", [](NodeOptions& o) { o.new_devices.count = 2; });
  greet(a, "n1", "192.0.2.1");
  greet(a, "n2", "192.0.2.2");
  for (std::size_t i = 0; i < kMaxSightings * 3; ++i) {
    apply_discovery_event(*a.node, forged_sighting(i));
  }
  EXPECT_TRUE(remembered(a, "n1"));
  EXPECT_TRUE(remembered(a, "n2"));
  EXPECT_EQ(new_device_ids(*a.node).size(), kMaxSightings + 2);

  // A sighted device that greets becomes new, and counts from then on.
  std::string sighted = "forged" + std::to_string(kMaxSightings * 3 - 1);
  greet(a, sighted, "192.0.2.3");
  EXPECT_TRUE(remembered(a, sighted));
  EXPECT_FALSE(remembered(a, "n1"));
  EXPECT_EQ(new_device_ids(*a.node).size(), kMaxSightings + 1);
}

// What new devices may store: refused beyond a device's share and beyond the everyone lines of
// a run; beyond what one address may take, its own older devices go; beyond the total, the
// oldest wherever it is.
TEST(NewDevices, WhatNewDevicesStoreIsBoundedInBytes) {
  constexpr std::uint64_t kAll = 48 * 1024;
  constexpr std::uint64_t kEach = 16 * 1024;
  constexpr std::uint64_t kEveryoneLines = 8 * 1024;
  TestEngines t;
  TestEngine& a = t.add("alpha", [&](NodeOptions& o) {
    o.new_devices.bytes = kAll;
    o.new_devices.bytes_each = kEach;
    o.new_devices.everyone_bytes = kEveryoneLines;
  });
  auto file_size = [&](const std::string& conv) {
    return std::filesystem::file_size(a.node->chat_log.path_of(conv));
  };
  // About 1,100 bytes a line.
  std::string text(1000, 'x');
  auto fill = [&](const std::string& id, std::size_t lines) {
    for (std::size_t i = 0; i < lines; ++i) {
      ASSERT_TRUE(said(a, id, "m" + std::to_string(i), text)) << id << " line " << i;
    }
  };

  greet(a, "n0", "192.0.2.9");
  std::size_t lines = 0;
  while (record_received_message(*a.node, "n0", std::string(kEveryone), "e" + std::to_string(lines),
                                 "x")) {
    ++lines;
    ASSERT_LT(lines, 1000U);
  }
  EXPECT_LE(file_size(std::string(kEveryone)), kEveryoneLines);
  EXPECT_GT(file_size(std::string(kEveryone)) + 200, kEveryoneLines);

  greet(a, "n1", "192.0.2.1");
  std::size_t stored = 0;
  while (said(a, "n1", "m" + std::to_string(stored), text)) ++stored;
  EXPECT_LE(file_size("n1"), kEach) << "refused beyond one device's share";
  EXPECT_GT(file_size("n1") + 1200, kEach);

  // One address's devices may take half of all: a second there makes the first go.
  set_last_seen(a, "n1", 1);
  greet(a, "n2", "192.0.2.1");
  fill("n2", 14);
  EXPECT_FALSE(remembered(a, "n1"));
  EXPECT_FALSE(has_history_file(a, "n1"));

  // Two more addresses: the total is reached, and the oldest in all goes.
  set_last_seen(a, "n2", 2);
  greet(a, "n3", "192.0.2.3");
  set_last_seen(a, "n3", 3);
  fill("n3", 14);
  greet(a, "n4", "192.0.2.4");
  fill("n4", 14);
  EXPECT_FALSE(remembered(a, "n0")) << "nothing unread of its own: it goes first";
  EXPECT_FALSE(remembered(a, "n2")) << "then the oldest";
  EXPECT_TRUE(remembered(a, "n3"));
  std::uint64_t stored_bytes = file_size(std::string(kEveryone));
  for (const char* id : {"n3", "n4"}) stored_bytes += file_size(id) + kNewDeviceRecordBytes;
  EXPECT_LE(stored_bytes + kNewDeviceRecordBytes, kAll);
}

TEST(NewDevices, AMessageBeyondTheBoundIsNeitherStoredNorAcknowledged) {
  TestEngines t;
  TestEngine& a = t.add("alpha", [](NodeOptions& o) { o.new_devices.bytes_each = 2048; });
  TestEngine& b = t.add("bravo");
  t.connect(b, a);
  std::string long_text(1500, 'x');
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), long_text)).ok());
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), long_text)).ok());
  t.run_until([&] { return b.events_of<api::Event::Delivered>().size() == 1; });
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), "short")).ok());
  t.run_until([&] { return b.events_of<api::Event::Delivered>().size() == 2; });
  std::vector<std::string> stored = texts(a.node->chat_log.load(b.id(), 10));
  EXPECT_EQ(stored, (std::vector<std::string>{long_text, "short"}));
  EXPECT_EQ(a.events_of<api::Event::Entry>().size(), 2U) << "a refused message is not shown";
}

TEST(NewDevices, AnEvictedDeviceThatStillTalksGetsNoHistoryFile) {
  TestEngines t;
  TestEngine& a = t.add("alpha", [](NodeOptions& o) { o.new_devices.count = 8; });
  for (std::size_t i = 0; i < 600; ++i) {
    std::string id = "k" + std::to_string(i);
    greet(a, id, ("192.0.2." + std::to_string(i % 200)).c_str());
    said(a, id, "m", "hi");
  }
  EXPECT_FALSE(said(a, "k0", "m2", "still here")) << "forgotten: nothing of it is written";
  EXPECT_LE(a.node->chat_log.conversations().size(), 8U);
  EXPECT_EQ(new_device_ids(*a.node).size(), 8U);
}

TEST(NewDevices, EvictionsFollowStandingThenAge) {
  struct Case {
    const char* what;
    std::vector<EvictionCandidate> candidates;
    std::size_t count;
    std::vector<std::string> gone;
    bool fits;
  };
  auto c = [](const char* id, bool online, bool unread, std::int64_t seen) {
    return EvictionCandidate{id, online, unread, seen, 10};
  };
  const Case cases[] = {
      {"oldest first", {c("b", false, false, 2), c("a", false, false, 1)}, 3, {"a"}, true},
      {"read before unread", {c("a", false, true, 1), c("b", false, false, 2)}, 3, {"b"}, true},
      {"offline before online", {c("a", true, false, 1), c("b", false, true, 9)}, 3, {"b"}, true},
      {"ties by id", {c("b", false, false, 1), c("a", false, false, 1)}, 3, {"a"}, true},
      {"as many as needed",
       {c("a", false, false, 1), c("b", false, false, 2)},
       4,
       {"a", "b"},
       true},
      {"not enough", {c("a", false, false, 1)}, 5, {"a"}, false},
      {"nothing over", {c("a", false, false, 1)}, 2, {}, true},
  };
  for (const Case& k : cases) {
    Evictions e = choose_evictions(k.candidates, k.count, 0,
                                   [](std::size_t count, std::uint64_t) { return count > 2; });
    EXPECT_EQ(e.ids, k.gone) << k.what;
    EXPECT_EQ(e.fits, k.fits) << k.what;
  }
}

}  // namespace
}  // namespace vq::node
