/*
 * Tests the engine that a program of this computer starts. The tests cover when the environment
 * turns discovery off, which options the engine gets, that it holds its data directory until shut
 * down, that it answers requests and publishes their effects, and that the notice of a busy port
 * survives the start. Each engine test uses a fresh data directory with discovery off, and runs
 * the engine's awaitables through TestEngines.
 */
#include "core/engine/engine.h"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "core/node/test_engines.h"
#include "core/platform/scoped_env.h"
#include "core/platform/test_dir.h"

namespace vq::engine {
namespace {

TEST(DiscoveryEnabled, OnlyUnsetEmptyOrZeroKeepItOn) {
  struct Case {
    const char* value;  // nullptr: unset
    bool on;
  };
  // Only exact "" and "0" keep discovery on; padding, repetition and words of refusal all turn it
  // off.
  const Case cases[] = {
      {nullptr, true}, {"", true},    {"0", true},   {"1", false},     {"00", false},
      {" 0", false},   {"0 ", false}, {"no", false}, {"false", false},
  };
  for (const Case& c : cases) {
    // Each case gets its own ScopedEnv, so every check sees exactly one value.
    platform::ScopedEnv env("VQ_NO_DISCOVERY", c.value);
    EXPECT_EQ(discovery_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(ProgramOptions, DiscoverySwitchesFollowTheFlag) {
  for (bool discovery : {false, true}) {
    node::NodeOptions o = program_options(std::nullopt, discovery);
    EXPECT_EQ(o.beacon, discovery);
    EXPECT_EQ(o.beacon_broadcast, discovery);
    EXPECT_EQ(o.mdns, discovery);
    EXPECT_EQ(o.os_name, "linux");
    EXPECT_TRUE(o.listen && o.lock && o.persist);
    EXPECT_FALSE(o.data_dir.has_value());
  }
}

// One engine of this computer in a fresh data directory, on any free port, discovery off.
class EngineTest : public ::testing::Test {
 protected:
  // Seeds the directory with the display name the snapshot test checks, "alpha".
  EngineTest() { node::testing::prepare_data_dir(dir_.path(), "alpha", 0); }

  Result<Engine> start() {
    // false turns the beacon, its broadcasts and mDNS off for the test engine.
    return Engine::start(t_.io().get_executor(), t_.blocking(), {dir_.path(), false});
  }

  platform::TestDir dir_;
  node::testing::TestEngines t_;
};

TEST_F(EngineTest, HoldsItsDataDirectoryUntilShutDown) {
  Result<Engine> engine = start();
  ASSERT_TRUE(engine.ok()) << engine.status().to_string();

  // A second start on the same directory while the first engine still holds its lock.
  Result<Engine> second = start();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().kind(), ErrorKind::kAlreadyRunning);
  EXPECT_EQ(second.status().to_string(), "Parcelwick is already running");

  // Only after shutdown releases the lock can another start take the directory.
  t_.run(engine->shutdown());
  Result<Engine> again = start();
  ASSERT_TRUE(again.ok()) << again.status().to_string();
  t_.run(again->shutdown());
}

TEST_F(EngineTest, AnswersRequestsAndPublishesWhatTheyChange) {
  Result<Engine> engine = start();
  ASSERT_TRUE(engine.ok()) << engine.status().to_string();
  // Subscribed before any request, so the entry event cannot be published unseen.
  async::Broadcast<api::Event>::Receiver events = engine->events().subscribe();

  api::Snapshot snapshot = t_.run(engine->snapshot());
  EXPECT_EQ(snapshot.config.display_name, "alpha");
  Result<api::Reply> hello = t_.run(engine->handle({api::Request::Hello{api::Role::kCli}}));
  ASSERT_TRUE(hello.ok()) << hello.status().to_string();
  // Hello must answer with the same snapshot that snapshot() gives.
  EXPECT_EQ(hello->value, api::Reply::Variant{api::Reply::Snapshot{snapshot}});

  Result<api::Reply> sent =
      t_.run(engine->handle({api::Request::SendMessage{"everyone", "hello all"}}));
  ASSERT_TRUE(sent.ok()) << sent.status().to_string();
  std::optional<api::Event::Entry> entry;
  // Skips the other events the send publishes until the entry arrives; a lag or the end of the
  // stream fails the test.
  while (!entry) {
    async::Broadcast<api::Event>::Received next = t_.run(events.recv());
    const auto* event = std::get_if<api::Event>(&next);
    ASSERT_NE(event, nullptr) << "the engine's events ended or lagged";
    if (const auto* e = std::get_if<api::Event::Entry>(&event->value)) entry = *e;
  }
  EXPECT_EQ(entry->entry.text, "hello all");

  // This engine is not the service, so update requests are refused with their fixed text.
  Result<api::Reply> refused = t_.run(engine->handle({api::Request::CheckForUpdate{}}));
  EXPECT_EQ(refused.status().to_string(), "Updates need the Parcelwick service.");
  t_.run(engine->shutdown());
}

// The notice of a busy port is published before anyone can subscribe; the engine keeps it
// for the program that started it.
TEST(EngineStart, KeepsTheNoticesOfItsStart) {
  node::testing::TestEngines t;
  // A listening socket keeps its port busy, so an engine configured with that port has to pick
  // another.
  asio::ip::tcp::acceptor holder(t.io());
  holder.open(asio::ip::tcp::v4());
  holder.bind({asio::ip::address_v4::any(), 0});
  holder.listen();
  const std::uint16_t busy = holder.local_endpoint().port();
  platform::TestDir dir;
  node::testing::prepare_data_dir(dir.path(), "alpha", busy);

  Result<Engine> engine = Engine::start(t.io().get_executor(), t.blocking(), {dir.path(), false});
  ASSERT_TRUE(engine.ok()) << engine.status().to_string();
  // The port actually in use comes from the snapshot, and the notice must name both ports.
  const std::uint16_t port = t.run(engine->snapshot()).tcp_port;
  EXPECT_NE(port, busy);
  EXPECT_EQ(engine->start_notices(),
            std::vector<std::string>{"TCP port " + std::to_string(busy) + " is busy; using " +
                                     std::to_string(port) + " instead."});
  t.run(engine->shutdown());
}

}  // namespace
}  // namespace vq::engine
