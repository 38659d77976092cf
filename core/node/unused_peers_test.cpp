/*
 * Tests history_senders on handmade files. It also tests unused_peer_ids on an engine whose
 * peers_seen holds one device for each reason to count as used. The second test runs the coroutine
 * twice and checks the table's size afterwards, to show that the lookup only reads.
 */
#include "core/node/unused_peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/node/test_engines.h"
#include "core/platform/files.h"
#include "core/platform/test_dir.h"
#include "core/storage/chat_entry.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;

// Builds one history line in everyone with the fixed mid "m"; only the sender and the text vary.
std::string entry_from(const std::string& sender, const std::string& text = "hi") {
  storage::ChatEntry e;
  e.conv = "everyone";
  e.sender_id = sender;
  e.sender_name = sender;
  e.text = text;
  e.mid = "m";
  return storage::entry_line(e);
}

// unused_peer_ids returns its ids in no set order, so they are sorted before comparing.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(HistorySenders, ReadsEveryLineUntilOneIsNotText) {
  platform::TestDir dir;
  struct Case {
    std::string text;
    std::set<std::string> senders;
  };
  // The second case mixes an ack line, broken JSON, a CRLF line and a last line without a newline,
  // and only entries count. In the fourth case the reading stops at bytes that are not UTF-8, so b
  // is never reached.
  const Case cases[] = {
      {"", {}},
      {entry_from("a") + "\n" + storage::ack_line("m") + "\n{not json\n" + entry_from("b") +
           "\r\n" + entry_from("c"),
       {"a", "b", "c"}},
      // A line longer than the read buffer.
      {entry_from("long", std::string(20000, 'x')) + "\n" + entry_from("d") + "\n", {"long", "d"}},
      {entry_from("a") + "\n\xFF\xFE\n" + entry_from("b") + "\n", {"a"}},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / "everyone.jsonl", std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(history_senders(dir / "everyone.jsonl"), c.senders) << c.text.substr(0, 80);
  }
  EXPECT_TRUE(history_senders(dir / "missing.jsonl").empty());
}

TEST(UnusedPeers, OnlyDevicesTheUserNeverDealtWithAreUnused) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(a, b);  // online: used
  {
    auto store = a.node->store.lock();
    auto& peers = store->state.peers_seen;
    // Each id gets a name, and all but plain and quiet get one mark below that makes it used.
    for (const char* id : {"plain", "quiet", "pinned", "aliased", "blocked", "asks", "wrote",
                           "chatted", "sending"}) {
      peers[id].name = id;
    }
    peers["pinned"].pinned = true;
    peers["aliased"].alias = "A";
    peers["blocked"].blocked = true;
    peers["asks"].files = storage::FilesPolicy::kAlwaysAsk;
  }
  ASSERT_TRUE(a.node->chat_log.append("everyone", entry_from("wrote")).ok());
  // An entry in the device's own conversation marks it used, even one sent by alpha itself.
  ASSERT_TRUE(a.node->chat_log.append("chatted", entry_from("alpha")).ok());
  auto in_transfer = [](const std::string& id) { return id == "sending"; };

  const std::vector<std::string> unused = {"plain", "quiet"};
  EXPECT_EQ(sorted(t.run(unused_peer_ids(a.node, in_transfer))), unused);
  EXPECT_EQ(sorted(t.run(unused_peer_ids(a.node, in_transfer))), unused);  // changes nothing
  EXPECT_EQ(a.node->store.lock()->state.peers_seen.size(), 10u);
}

}  // namespace
}  // namespace vq::node
