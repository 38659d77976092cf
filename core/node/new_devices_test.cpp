/*
 * Runs engines against each other to check how new devices are kept. A new device's messages and
 * record survive floods of forged sightings and a restart. Acting towards a device saves it.
 * Sightings are bounded among themselves and never persisted. Messages beyond a byte bound are
 * dropped unacknowledged.
 */
#include "core/node/new_devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/node/chat.h"
#include "core/node/history.h"
#include "core/node/peer_updates.h"
#include "core/node/peers.h"
#include "core/node/test_devices.h"
#include "core/node/test_engines.h"

namespace vq::node {
namespace {

using namespace testing;
using wire::Frame;

bool listed(TestEngine& e, const std::string& id) {
  std::vector<api::PeerInfo> peers = list_peers(*e.node);
  return std::any_of(peers.begin(), peers.end(),
                     [&](const api::PeerInfo& p) { return p.id == id; });
}

std::vector<std::string> texts(const std::vector<storage::ChatEntry>& entries) {
  std::vector<std::string> out;
  // File entries have no text and show as "(file)".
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

TEST(NewDevices, WhatANewDeviceSaidOutlivesAFloodOfSightingsAndARestart) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(b, a);
  Result<storage::ChatEntry> hi = t.run(send_message(b.node, a.id(), "hi"));
  ASSERT_TRUE(hi.ok()) << hi.status().to_string();
  // Waiting for bravo's Delivered event means alpha accepted the message.
  t.run_until([&] { return !b.events_of<api::Event::Delivered>().empty(); });
  EXPECT_EQ(device_standing(*a.node, b.id()), Standing::kNew)
      << "a message alone is no act of the user";
  EXPECT_TRUE(has_history_file(a, b.id())) << "written at once";

  // Forged beacons, each with a fresh id and no key: far more than any bound.
  for (std::size_t i = 0; i < 1000; ++i) apply_discovery_event(*a.node, forged_sighting(i));
  EXPECT_TRUE(remembered(a, b.id()));
  EXPECT_TRUE(listed(a, "forged999"));
  // The first forged id has been evicted by those after it, while bravo, which is new rather than
  // sighted, is untouched.
  EXPECT_FALSE(listed(a, "forged0")) << "sightings are bounded among themselves";

  t.shut_down(b);
  t.shut_down(a);
  // After the restart, only what alpha's files held is left: bravo's record, its history and the
  // read marks.
  t.restart(a);
  EXPECT_TRUE(listed(a, b.id()));
  EXPECT_EQ(texts(t.run(load_history_task(a.node, b.id(), 10))), std::vector<std::string>{"hi"});
  // Nobody read bravo's one line, so its unread count is 1.
  EXPECT_EQ(t.run(count_unread(a.node))[b.id()], 1U);
  EXPECT_EQ(device_standing(*a.node, b.id()), Standing::kNew)
      << "still new: bounded among new devices";
  EXPECT_FALSE(listed(a, "forged999")) << "a sighting is never written";
  std::optional<storage::SeenPeer> record = saved_record(a, b.id());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->standing, Standing::kNew);
}

TEST(NewDevices, ActingTowardsANewDeviceSavesIt) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(b, a);
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), "hello")).ok());
  t.run_until([&] { return !a.events_of<api::Event::Entry>().empty(); });
  ASSERT_EQ(saved_record(a, b.id())->standing, Standing::kNew);

  // Sending from alpha records an outgoing entry, which saves bravo.
  Result<storage::ChatEntry> reply = t.run(send_message(a.node, b.id(), "hi"));
  ASSERT_TRUE(reply.ok()) << reply.status().to_string();
  EXPECT_EQ(device_standing(*a.node, b.id()), Standing::kSaved);
  std::optional<storage::SeenPeer> record = saved_record(a, b.id());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->standing, Standing::kSaved);
  // Both directions share bravo's history file, oldest first.
  EXPECT_EQ(texts(a.node->chat_log.load(b.id(), 10)), (std::vector<std::string>{"hello", "hi"}));
}

TEST(NewDevices, AnAcknowledgementFromANewDeviceMakesNoHistoryLine) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(b, a);
  // An ack for a message id that alpha never sent, pushed straight onto bravo's outgoing queue
  // ahead of a real message.
  b.node->sessions.table.lock()->at(a.id()).outgoing.send(Frame{Frame::Ack{"never-sent"}});
  // Frames of a session are handled in order: once this message is in, so is the ack.
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), "after")).ok());
  t.run_until([&] { return !a.events_of<api::Event::Entry>().empty(); });
  // Alpha published no Delivered event for the unknown ack.
  EXPECT_TRUE(a.events_of<api::Event::Delivered>().empty());
  EXPECT_EQ(texts(a.node->chat_log.load(b.id(), 10)), std::vector<std::string>{"after"});
}

TEST(NewDevices, ASightingOfANewIdNeverMakesAGreetedDeviceGo) {
  TestEngines t;
  // The new-device bound is set to two, so a third greeting makes one device give way.
  TestEngine& a = t.add("alpha", [](NodeOptions& o) { o.new_devices.count = 2; });
  ASSERT_TRUE(greet(a, "n1", "192.0.2.1"));
  ASSERT_TRUE(greet(a, "n2", "192.0.2.1"));
  // Three times the sighting bound; all come from one address and none of them greets.
  for (std::size_t i = 0; i < kMaxSightings * 3; ++i) {
    apply_discovery_event(*a.node, forged_sighting(i));
  }
  EXPECT_TRUE(remembered(a, "n1"));
  EXPECT_TRUE(remembered(a, "n2"));
  EXPECT_EQ(count_standing(a, Standing::kSighting), kMaxSightings);
  EXPECT_EQ(count_standing(a, Standing::kNew), 2U);

  // A sighted device that greets becomes new, and counts from then on: beyond the bound, one of
  // the address holding two gives way.
  std::string sighted = "forged" + std::to_string(kMaxSightings * 3 - 1);
  // A new address, so the address holding n1 and n2 is the one that loses a device.
  ASSERT_TRUE(greet(a, sighted, "192.0.2.3"));
  EXPECT_EQ(device_standing(*a.node, sighted), Standing::kNew);
  EXPECT_FALSE(remembered(a, "n1"));
  // The sighted id left the sighting list on becoming new.
  EXPECT_EQ(count_standing(a, Standing::kSighting), kMaxSightings - 1);
  EXPECT_EQ(count_standing(a, Standing::kNew), 2U);
}

TEST(NewDevices, AMessageBeyondTheBoundIsNeitherStoredNorAcknowledged) {
  TestEngines t;
  // With 2048 bytes for each new device, two lines of 1500-character text cannot both be stored.
  TestEngine& a = t.add("alpha", [](NodeOptions& o) { o.new_devices.bytes_each = 2048; });
  TestEngine& b = t.add("bravo");
  t.connect(b, a);
  std::string long_text(1500, 'x');
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), long_text)).ok());
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), long_text)).ok());
  // Only the first long message is acknowledged; waiting for one Delivered event, then for two
  // after "short", shows that the second was dropped silently.
  t.run_until([&] { return b.events_of<api::Event::Delivered>().size() == 1; });
  ASSERT_TRUE(t.run(send_message(b.node, a.id(), "short")).ok());
  t.run_until([&] { return b.events_of<api::Event::Delivered>().size() == 2; });
  std::vector<std::string> stored = texts(a.node->chat_log.load(b.id(), 10));
  EXPECT_EQ(stored, (std::vector<std::string>{long_text, "short"}));
  EXPECT_EQ(a.events_of<api::Event::Entry>().size(), 2U) << "a refused message is not shown";
}

}  // namespace
}  // namespace vq::node
