/*
 * Tests how a node starts and shuts down, and when its state saves are written. Each test builds
 * engines through TestEngines, whose run and run_until drive them until a task ends or a condition
 * holds. The start tests cover the folder lock refusing a second engine, falling back from a busy
 * TCP port, raising the descriptor limit and what a node that does not listen announces. The
 * shutdown tests cover the bye, the beacon stop and the mDNS withdrawal. The save tests cover how
 * scheduled saves are merged or skipped. The state file is read straight from the data folder, as
 * a later start would read it.
 */
#include "core/node/node.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/peers.h"
#include "core/node/state_save.h"
#include "core/node/test_engines.h"
#include "core/platform/files.h"
#include "core/storage/state.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;

// Reads state.json from the engine's folder, capped at 1 << 20 bytes. A missing or unreadable file
// gives nullopt, which is how the save tests tell that nothing was written.
std::optional<storage::State> state_file(const TestEngine& e) {
  Result<std::string> text = platform::read_file(e.dir.path() / "state.json", 1 << 20);
  if (!text.ok()) return std::nullopt;
  return storage::read_state_text(*text);
}

TEST(NodeStart, ASecondEngineOnTheSameFolderIsRefusedUntilTheFirstStops) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  std::string id = a.id();
  TestEngine again;
  // test_options points the second engine at the first one's folder, so its start must hit the
  // folder lock held by the running engine.
  Result<std::shared_ptr<Node>> second = t.start(again, testing::test_options(a.dir.path()));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.status().kind(), ErrorKind::kAlreadyRunning);
  EXPECT_EQ(second.status().to_string(), "Parcelwick is already running");

  // Shutting down releases the lock, so a restart on the same folder succeeds, and the unchanged
  // id shows the identity was read back from that folder.
  t.shut_down(a);
  t.restart(a);
  EXPECT_EQ(a.id(), id);
}

TEST(NodeStart, ABusyPortGivesAnotherPortAndANotice) {
  TestEngines t;
  // A bound, listening acceptor on port 0 takes an ephemeral port and keeps it busy for the whole
  // test; the data folder is then prepared to ask for exactly that port.
  asio::ip::tcp::acceptor holder(t.io());
  holder.open(asio::ip::tcp::v4());
  holder.bind({asio::ip::address_v4::any(), 0});
  holder.listen();
  std::uint16_t busy = holder.local_endpoint().port();
  TestEngine e;
  testing::prepare_data_dir(e.dir.path(), "alpha", busy);

  Result<std::shared_ptr<Node>> node = t.start(e, testing::test_options(e.dir.path()));
  const std::shared_ptr<std::vector<api::Event>>& events = e.events;
  ASSERT_TRUE(node.ok()) << node.status().to_string();
  std::uint16_t port = (*node)->tcp_port;
  // A port that is neither the busy one nor 0 shows the node fell back to another port instead of
  // failing to start or leaving the listener unbound.
  EXPECT_NE(port, busy);
  EXPECT_NE(port, 0);
  // Published before start returned: seen by a receiver subscribed while the node was built.
  t.run_until([&] { return !events->empty(); });
  // The notice names both ports: a busy 40000 and a chosen 40001 give "TCP port 40000 is busy;
  // using 40001 instead.".
  EXPECT_EQ(events->front(),
            (api::Event{api::Event::Log{"TCP port " + std::to_string(busy) + " is busy; using " +
                                        std::to_string(port) + " instead."}}));
  t.run(testing::stop_node(*node));
}

TEST(NodeStart, RaisesTheDescriptorLimitAndBoundsNewDevicesByIt) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // With a hard limit of 512 or less, a soft limit of 512 would not sit below it, and start would
  // have nothing to raise.
  if (limit.rlim_max <= 512) GTEST_SKIP() << "the hard limit leaves nothing to lower";
  // This test runs in a process of its own: lowering the soft limit touches nothing else.
  rlimit lowered{512, limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  TestEngines t;
  TestEngine& a = t.add("alpha");
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Start is expected to raise the soft limit all the way to the hard one, and to bound new-device
  // sessions by that raised limit.
  EXPECT_EQ(limit.rlim_cur, limit.rlim_max);
  EXPECT_EQ(a.node->options.max_new_device_sessions,
            new_device_session_bound(kMaxNewDeviceSessions, limit.rlim_cur));

  struct Case {
    std::size_t wanted;
    std::uint64_t descriptors;
    std::size_t bound;
  };
  // What the reserved descriptors and every greeting slot leave.
  constexpr std::uint64_t kSetAside = kReservedDescriptors + kMaxGreetings;
  // Against kSetAside: 448 spare descriptors allow all 128 wanted, 80 spare cap the bound at 80,
  // and none spare or fewer than the set-aside (10) still allow 1. UINT64_MAX must give the wanted
  // 128 rather than wrap to a small bound.
  const Case cases[] = {{128, kSetAside + 448, 128},
                        {128, kSetAside + 80, 80},
                        {128, kSetAside, 1},
                        {128, 10, 1},
                        {128, UINT64_MAX, 128}};
  for (const Case& c : cases) {
    EXPECT_EQ(new_device_session_bound(c.wanted, c.descriptors), c.bound) << c.descriptors;
  }
}

TEST(NodeStart, WithoutListeningThePortIsZeroEverywhere) {
  TestEngines t;
  // With listen off, no port is bound, so 0 must appear in the node, in its announcement and in
  // both kinds of hello.
  TestEngine& a = t.add("alpha", [](NodeOptions& o) { o.listen = false; });
  EXPECT_EQ(a.node->tcp_port, 0);
  EXPECT_EQ(build_announcement(*a.node).port, 0);
  wire::Hello chat = make_hello(*a.node, wire::ConnectionKind::kChat);
  wire::Hello transfer = make_hello(*a.node, wire::ConnectionKind::kTransfer);
  EXPECT_EQ(chat.port, 0);
  EXPECT_EQ(chat.os, "linux");
  EXPECT_EQ(chat.ver, "2.0.0-alpha.8");
  // Apart from kind, a transfer hello must equal a chat hello, so kind is overwritten before the
  // two are compared.
  transfer.kind = wire::ConnectionKind::kChat;
  EXPECT_EQ(transfer, chat);
  // A node that does not listen holds no discovery handles.
  EXPECT_FALSE(a.node->discovery.handles.lock()->has_value());
}

TEST(NodeShutdown, SaysByeSavesTheStateAtOnceAndReleasesTheLock) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  TestEngine& c = t.add("charlie");
  t.connect(a, b);
  t.connect(c, a);
  a.node->store.lock()->state.last_read["everyone"] = 42;  // no save scheduled

  t.shut_down(a);
  // The value can only reach the file if shutdown saves at once, since no delayed save was
  // pending.
  EXPECT_EQ(state_file(a)->last_read.at("everyone"), 42);
  EXPECT_TRUE(a.node->sessions.table.lock()->empty());
  // b and c each see a go offline, one through the session a dialled and one through the session c
  // dialled, which shows the bye went out on both.
  t.run_until([&] { return !b.online(a.id()) && !c.online(a.id()); });
  t.run_until([&] {
    // b met only a, so the first peer in b's last peers event is a.
    auto events = b.events_of<api::Event::Peers>();
    return !events.empty() && !events.back().peers.at(0).online;
  });
  t.restart(a);
}

// Answers the beacon's stop as the beacon task does once its goodbye is out.
asio::awaitable<bool> answer_stop(BeaconCommands::Receiver commands) {
  std::optional<BeaconCommand> command = co_await commands.recv();
  // A closed channel or any command other than Stop ends the task with false, which the test reads
  // as the beacon never having been told to stop.
  auto* stop = command ? std::get_if<BeaconCommand::Stop>(&command->value) : nullptr;
  if (stop == nullptr) co_return false;
  // Sending on done releases shutdown to go on to the mDNS withdrawal.
  std::move(stop->done).send(std::monostate{});
  co_return true;
}

TEST(NodeShutdown, StopsTheBeaconThenWithdrawsFromMdns) {
  testing::FakeDiscovery d;
  TestEngines t(d.starter());
  TestEngine& a = t.add("alpha");
  auto stopped = async::testing::start(t.io(), answer_stop(*std::move(d.beacon)));
  t.shut_down(a);
  // A true value proves the beacon received Stop, and shutdown being the only mDNS call shows
  // nothing else was withdrawn.
  EXPECT_TRUE(stopped->done && stopped->value && *stopped->value);
  EXPECT_EQ(*d.mdns_calls, std::vector<std::string>{"shutdown"});
  EXPECT_FALSE(a.node->discovery.handles.lock()->has_value());
}

TEST(NodeShutdown, WaitsForNoBeaconThatHasEndedAndNotPastItsLimitForOneThatIsSilent) {
  testing::FakeDiscovery ended;
  TestEngines t(ended.starter());
  TestEngine& a = t.add("alpha");
  ended.beacon.reset();  // the task is gone, and with it the receiver
  t.shut_down(a);
  EXPECT_EQ(*ended.mdns_calls, std::vector<std::string>{"shutdown"});

  testing::FakeDiscovery silent;
  TestEngines u(silent.starter());
  TestEngine& b = u.add("bravo");
  u.shut_down(b);  // waits the stop limit, then goes on
  EXPECT_EQ(*silent.mdns_calls, std::vector<std::string>{"shutdown"});
  std::optional<BeaconCommand> queued = silent.beacon->try_recv();
  ASSERT_TRUE(queued) << "the stop stays queued for the task";
  EXPECT_TRUE(std::holds_alternative<BeaconCommand::Stop>(queued->value));
}

TEST(StateSave, ChangesWithinTheDelayAreWrittenByOneSave) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  a.node->store.lock()->state.last_read["first"] = 1;
  schedule_state_save(*a.node);
  a.node->store.lock()->state.last_read["second"] = 2;
  schedule_state_save(*a.node);
  // Nothing is on disk right after scheduling, because the save waits out its delay.
  EXPECT_FALSE(state_file(a));
  t.run_until([&] { return !a.node->pending.state_save.load(); });
  std::optional<storage::State> saved = state_file(a);
  ASSERT_TRUE(saved);
  // Both keys are in one file, so the save wrote the state as it stood when it ran, not as it
  // stood when the save was first scheduled.
  EXPECT_EQ(saved->last_read.size(), 2u);
}

TEST(StateSave, NothingIsWrittenOnceShutdownHasBegun) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  a.node->store.lock()->state.last_read["everyone"] = 1;
  schedule_state_save(*a.node);
  // The first step of shutdown: from here on, another engine may soon own the folder.
  a.node->shutdown_token.cancel();
  // The scheduled save still runs out its delay and clears the flag, but the cancelled token keeps
  // it from writing.
  t.run_until([&] { return !a.node->pending.state_save.load(); });
  EXPECT_FALSE(state_file(a));
}

TEST(StateSave, WithoutPersistingNothingIsEverWritten) {
  TestEngines t;
  TestEngine& a = t.add("alpha", [](NodeOptions& o) { o.persist = false; });
  a.node->store.lock()->state.last_read["everyone"] = 1;
  schedule_state_save(*a.node);
  // With persist off, scheduling does not even set the pending flag.
  EXPECT_FALSE(a.node->pending.state_save.load());
  t.shut_down(a);
  // Shutdown does not write the state either.
  EXPECT_FALSE(platform::entry_exists(a.dir.path() / "state.json"));
}

}  // namespace
}  // namespace vq::node
