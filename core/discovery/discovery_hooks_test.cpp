#include "core/discovery/discovery_hooks.h"

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>
#include <string>

#include "core/node/test_engines.h"
#include "core/storage/store.h"

namespace vq::discovery {
namespace {

using node::testing::TestEngine;
using node::testing::TestEngines;

// A beacon that sends nowhere: no targets, no broadcasts; mDNS off, since this test runs in
// the computer's own network namespace.
void quiet_beacon(node::NodeOptions& o) {
  o.beacon = true;
  o.beacon_broadcast = false;
  o.mdns = false;
}

// The notices about discovery (a test engine's TCP port notice aside).
std::vector<std::string> notices(const TestEngine& e) {
  std::vector<std::string> texts;
  for (const api::Event::Log& log : e.events_of<api::Event::Log>()) {
    if (log.message.find("discovery") != std::string::npos) texts.push_back(log.message);
  }
  return texts;
}

// Starts `engine` again with the quiet beacon on UDP port `port` (0: any free port, so that no
// beacon of the network this computer is on reaches it).
void restart_on_udp_port(TestEngines& t, TestEngine& engine, std::uint16_t port) {
  t.shut_down(engine);
  Result<storage::Store> store = storage::Store::open(engine.dir.path(), "alpha");
  ASSERT_TRUE(store.ok());
  store->config.udp_port = port;
  ASSERT_TRUE(storage::save_config(*store).ok());
  t.restart(engine, quiet_beacon);
}

TEST(StartDiscovery, StartsTheBeaconAndStopsItAtShutdown) {
  TestEngines t(start_discovery);
  TestEngine& a = t.add("alpha");
  restart_on_udp_port(t, a, 0);
  {
    auto handles = a.node->discovery.handles.lock();
    ASSERT_TRUE(handles->has_value());
    ASSERT_TRUE((*handles)->beacon);
    EXPECT_NE((*handles)->beacon->bound_port, 0);
    EXPECT_FALSE((*handles)->mdns);
  }
  t.shut_down(a);
  EXPECT_FALSE(a.node->discovery.handles.lock()->has_value());
  EXPECT_TRUE(notices(a).empty());
}

TEST(StartDiscovery, ABeaconPortThatCannotBeBoundGivesANoticeAndNoBeacon) {
  TestEngines t(start_discovery);
  TestEngine& a = t.add("alpha");
  // A socket without address reuse keeps every other from the port.
  asio::ip::udp::socket holder(t.io(), asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  std::uint16_t held = holder.local_endpoint().port();
  restart_on_udp_port(t, a, held);
  t.run_until([&] { return !notices(a).empty(); });
  EXPECT_EQ(notices(a),
            std::vector<std::string>{"UDP discovery unavailable on port " + std::to_string(held) +
                                     ": Address already in use"});
  EXPECT_FALSE(a.node->discovery.handles.lock()->has_value());
}

}  // namespace
}  // namespace vq::discovery
