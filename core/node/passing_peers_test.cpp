#include "core/node/passing_peers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/node/chat.h"
#include "core/node/peer_updates.h"
#include "core/node/peers.h"
#include "core/node/state_save.h"
#include "core/node/test_engines.h"
#include "core/platform/files.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;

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

TEST(PassingPeers, ADeviceThatOnlyGreetedIsListedButWrittenOnlyOnceItChats) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  t.connect(b, a);
  EXPECT_TRUE(listed(a, b.id()));
  EXPECT_EQ(state_text(a).find(b.id()), std::string::npos);

  Result<storage::ChatEntry> said = t.run(send_message(b.node, a.id(), "hello"));
  ASSERT_TRUE(said.ok()) << said.status().to_string();
  t.run_until([&] { return !a.events_of<api::Event::Entry>().empty(); });
  EXPECT_NE(state_text(a).find(b.id()), std::string::npos);
  EXPECT_NE(state_text(b).find(a.id()), std::string::npos) << "the one who wrote keeps it too";
}

TEST(PassingPeers, OnlyTheLastMetAreKeptAndAConfirmedOneStays) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  wire::Hello hello = make_hello(*a.node, wire::ConnectionKind::kChat);
  asio::ip::address from = asio::ip::make_address("192.0.2.9");
  auto id = [](std::size_t i) { return "p" + std::to_string(i); };
  for (std::size_t i = 0; i < kMaxPassingPeers; ++i) remember_peer(*a.node, id(i), hello, from);
  end_passing(*a.node, id(1));
  // Three more, one beyond the bound then two past it.
  for (std::size_t i = kMaxPassingPeers; i < kMaxPassingPeers + 3; ++i) {
    remember_peer(*a.node, id(i), hello, from);
  }

  auto store = a.node->store.lock();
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
