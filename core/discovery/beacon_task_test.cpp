/*
 * Tests the beacon task and its helpers against real UDP sockets. A fixture starts the task on a
 * private io_context with broadcasts off and a shortened schedule, keeps the sending end of its
 * commands and the receiving end of its events, and then drives the context one handler at a time
 * until an awaited datagram or event shows up. Peer sockets on loopback addresses stand in for
 * targets and other devices. One test builds a two-host namespace network to check on_link, and
 * the last ones call beacon_destinations and AnswerLimit directly with made-up interface lists and
 * clock values.
 */
#include "core/discovery/beacon_task.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>

#include "core/async/test_support.h"
#include "core/discovery/beacon.h"
#include "core/discovery/netns_lan.h"

namespace vq::discovery {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;
using Clock = std::chrono::steady_clock;

// The task's own announcement: a received beacon carrying this id is dropped as its own, and the
// expected beacons in the tests are written from it.
node::Announcement own() {
  node::Announcement a;
  a.id = "ownownownownownownownownow";
  a.name = "Own";
  a.tech = "own";
  a.os = "linux";
  a.ver = "2.0.0-alpha.8";
  a.port = 47821;
  return a;
}

// Same fields as own() but with a different id and name, so the task accepts its beacons as
// another device's.
node::Announcement other() {
  node::Announcement a = own();
  a.id = "otherotherotherotherotherx";
  a.name = "Other";
  return a;
}

// A socket of the test on a loopback address: beacons come to it, datagrams go from it.
struct Peer {
  Peer(asio::io_context& io, const char* address) : socket(io) {
    socket.open(udp::v4());
    socket.bind(udp::endpoint(asio::ip::make_address(address), 0));
  }
  udp::endpoint endpoint() const { return socket.local_endpoint(); }
  udp::socket socket;
};

class BeaconTaskTest : public ::testing::Test {
 protected:
  // Starts the task with `targets`, broadcasts off and the schedule shortened.
  void start(std::vector<udp::endpoint> targets, node::Tuning tuning = fast()) {
    // Port 0: the task's port is read back so that beacon_at() and the task's beacon_port agree.
    Result<udp::socket> socket = open_beacon_socket(io_.get_executor(), 0);
    ASSERT_TRUE(socket.ok()) << socket.status().to_string();
    port_ = socket->local_endpoint().port();
    auto [events, event_rx] = node::DiscoveryEvents::create();
    auto [commands, command_rx] = node::BeaconCommands::create();
    events_ = std::move(event_rx);
    commands_ = std::move(commands);
    // Broadcast is false, so beacons go only to `targets`; task_ records when the coroutine ends.
    task_ = async::testing::start(
        io_, beacon_task(BeaconTaskStart{std::move(*socket), std::move(targets), own(),
                                         std::move(events), port_, false, std::move(command_rx),
                                         tuning}));
  }
  // With these values the beacons are due at 0, 30, 90 (30+60), 190 (90+100) and 290 ms after the
  // start, the figures the schedule test checks against.
  static node::Tuning fast() {
    node::Tuning t;
    t.beacon_burst_gaps = {30ms, 60ms};
    t.beacon_interval = 100ms;
    t.beacon_jitter = 0ms;
    return t;
  }
  udp::endpoint beacon_at() const {
    return udp::endpoint(asio::ip::make_address("127.0.0.1"), port_);
  }
  // Runs the io_context until `done`; five seconds without a handler to run fail the test.
  void run_until(const std::function<bool()>& done, const char* awaited) {
    while (!done()) {
      // A context that ran out of work stays stopped and returns at once, so it is restarted
      // before each wait.
      if (io_.stopped()) io_.restart();
      if (io_.run_one_for(5s) == 0) {
        ADD_FAILURE() << "never came: " << awaited;
        return;
      }
    }
  }
  // The next datagram `p` receives, and when.
  std::pair<std::string, Clock::time_point> receive(Peer& p) {
    std::array<char, 4096> buffer{};
    udp::endpoint from;
    std::optional<std::size_t> got;
    p.socket.async_receive_from(asio::buffer(buffer), from,
                                [&](std::error_code ec, std::size_t n) { got = ec ? 0 : n; });
    run_until([&] { return got.has_value(); }, "a datagram");
    // The time is taken after the handler has run, so it is never earlier than the arrival; only
    // lower bounds can be checked against it.
    return {std::string(buffer.data(), got.value_or(0)), Clock::now()};
  }
  node::DiscoveryEvent next_event() {
    std::optional<node::DiscoveryEvent> e;
    // The channel is polled after every handler, because an event can be queued by any step of the
    // task.
    run_until([&] { return (e = events_.try_recv()).has_value(); }, "a discovery event");
    return e.value_or(node::DiscoveryEvent{});
  }
  void send(Peer& from, const std::string& datagram) {
    from.socket.send_to(asio::buffer(datagram), beacon_at());
  }

  asio::io_context io_;
  std::uint16_t port_ = 0;
  node::DiscoveryEvents::Receiver events_;
  node::BeaconCommands::Sender commands_;
  std::shared_ptr<async::testing::Started<std::monostate>> task_;
};

// The first three beacons are hellos and the rest are plain; each is compared byte for byte with
// write_beacon's output.
TEST_F(BeaconTaskTest, SendsThreeHellosThenPlainBeaconsOnSchedule) {
  Peer target(io_, "127.0.0.1");
  const Clock::time_point started = Clock::now();
  start({target.endpoint()});
  std::vector<std::pair<std::string, Clock::time_point>> got;
  for (int i = 0; i < 5; ++i) got.push_back(receive(target));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i].first, write_beacon(own(), i < 3, false)) << i;
  // Each beacon comes no earlier than the schedule's gaps summed since the start. Gaps between
  // arrivals prove nothing: a receiver that ran late takes two datagrams back to back. Nothing
  // bounds the times from above on a busy machine.
  const std::array<std::chrono::milliseconds, 5> earliest = {0ms, 30ms, 90ms, 190ms, 290ms};
  for (int i = 0; i < 5; ++i) EXPECT_GE(got[i].second - started, earliest[i]) << i;
}

// With no targets, every datagram the peers receive is an answer. The answer to a hello is a plain
// beacon, without hi.
TEST_F(BeaconTaskTest, AnswersAHelloOnceASecondPerSourceAndReportsEveryBeacon) {
  Peer first(io_, "127.0.0.1");
  Peer second(io_, "127.0.0.2");
  start({});  // no destinations: all the peers receive are answers
  send(first, write_beacon(other(), true, false));
  node::DiscoveryEvent e = next_event();
  const auto& seen = std::get<node::DiscoveryEvent::Seen>(e.value).sighting;
  EXPECT_EQ(seen.id, other().id);
  EXPECT_EQ(seen.name, "Other");
  EXPECT_EQ(seen.port, 47821);
  EXPECT_EQ(seen.addr, asio::ip::make_address("127.0.0.1"));
  EXPECT_FALSE(seen.via_mdns);
  EXPECT_EQ(receive(first).first, write_beacon(own(), false, false));

  send(first, write_beacon(other(), true, false));   // within the second: reported, not answered
  // Same device id, but a new address, so the per-address limit does not hold this answer back.
  send(second, write_beacon(other(), true, false));  // another address: answered
  EXPECT_TRUE(std::holds_alternative<node::DiscoveryEvent::Seen>(next_event().value));
  EXPECT_TRUE(std::holds_alternative<node::DiscoveryEvent::Seen>(next_event().value));
  EXPECT_EQ(receive(second).first, write_beacon(own(), false, false));
  // receive(second) has already run the loop past both hellos, so an answer to the first one would
  // be queued by now.
  EXPECT_EQ(first.socket.available(), 0u) << "the second hello from one address was answered";
}

// A goodbye produces a Bye event carrying the address it came from; the later hello shows that no
// answer was sent to it.
TEST_F(BeaconTaskTest, AGoodbyeIsReportedWithItsSourceAndNeverAnswered) {
  Peer from(io_, "127.0.0.1");
  start({});
  send(from, write_beacon(other(), true, true));
  EXPECT_EQ(next_event(), (node::DiscoveryEvent{node::DiscoveryEvent::Bye{
                              other().id, asio::ip::make_address("127.0.0.1")}}));
  node::Announcement third = other();
  third.id = "thirdthirdthirdthirdthirdx";
  // A new id, so the per-device limit cannot withhold this answer; the task handles datagrams one
  // at a time, so an answer to the goodbye would have been sent before this one.
  send(from, write_beacon(third, true, false));
  next_event();
  receive(from);
  EXPECT_EQ(from.socket.available(), 0u) << "the goodbye was answered";
}

// Five datagrams: its own hello, one missing every other key, one with "vq" 3, one a byte over
// kMaxBeaconBytes, and one of exactly kMaxBeaconBytes. Only the last one is reported, and none are
// answered, since the one accepted has no hi.
TEST_F(BeaconTaskTest, DropsItsOwnBeaconsRefusedOnesAndOversizedDatagrams) {
  Peer from(io_, "127.0.0.1");
  start({});
  std::string padded = write_beacon(other(), false, false);
  padded.resize(kMaxBeaconBytes + 1, ' ');
  send(from, write_beacon(own(), true, false));
  send(from, "{\"vq\":2}");
  send(from, std::string(write_beacon(other(), false, false)).replace(6, 1, "3"));  // "vq":3
  send(from, padded);
  padded.resize(kMaxBeaconBytes);  // whitespace after the object is allowed
  send(from, padded);
  node::DiscoveryEvent e = next_event();
  EXPECT_EQ(std::get<node::DiscoveryEvent::Seen>(e.value).sighting.id, other().id);
  // Exactly one event: the other four produced none.
  EXPECT_FALSE(events_.try_recv());
  EXPECT_EQ(from.socket.available(), 0u);
}

// One-hour burst gaps leave only the first hello before the commands. Each command's beacon then
// arrives on its own: Update gives a plain beacon with the new name, Reannounce a hello, and Stop
// a goodbye followed by the stop's answer and the end of the task.
TEST_F(BeaconTaskTest, CommandsUpdateRestartAndStop) {
  Peer target(io_, "127.0.0.1");
  node::Tuning slow = fast();
  slow.beacon_burst_gaps = {1h, 1h};
  start({target.endpoint()}, slow);
  EXPECT_EQ(receive(target).first, write_beacon(own(), true, false));

  node::Announcement renamed = own();
  renamed.name = "Renamed";
  commands_.send(node::BeaconCommand{node::BeaconCommand::Update{renamed}});
  EXPECT_EQ(receive(target).first, write_beacon(renamed, false, false));
  commands_.send(node::BeaconCommand{node::BeaconCommand::Reannounce{}});
  EXPECT_EQ(receive(target).first, write_beacon(renamed, true, false));

  auto [done, answer] = async::OneShot<std::monostate>::create();
  commands_.send(node::BeaconCommand{node::BeaconCommand::Stop{std::move(done)}});
  EXPECT_EQ(receive(target).first, write_beacon(renamed, false, true));
  auto answered = async::testing::start(io_, answer.recv());
  // Both conditions are needed: the answer comes through the one-shot, and the task's end is
  // recorded separately.
  run_until([&] { return answered->done && task_->done; }, "the stop's answer and the end");
  EXPECT_TRUE(answered->value && *answered->value);
}

TEST_F(BeaconTaskTest, EndsWithoutAGoodbyeWhenItsCommandChannelCloses) {
  Peer target(io_, "127.0.0.1");
  node::Tuning slow = fast();
  slow.beacon_burst_gaps = {1h, 1h};
  start({target.endpoint()}, slow);
  receive(target);
  // Replacing the fixture's sender drops the only sender, which closes the channel.
  commands_ = node::BeaconCommands::Sender();
  run_until([&] { return task_->done; }, "the task's end");
  // Nothing was queued after the first hello: the task ended without a goodbye.
  EXPECT_EQ(target.socket.available(), 0u);
}

// A UDP socket of `host` bound to `address`, which need not be the host's own: any host can
// send from an address of its choosing.
platform::Fd sender_in(testing::NetnsLan& lan, const std::string& host, const char* address) {
  return lan.run_in(host, [address] {
    platform::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    int one = 1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    // IP_TRANSPARENT on Linux allows binding to an address the host does not own; it needs
    // CAP_NET_ADMIN in the namespace.
    if (::setsockopt(fd.get(), SOL_IP, IP_TRANSPARENT, &one, sizeof one) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      ADD_FAILURE() << "could not send from " << address << ": " << std::strerror(errno);
    }
    return fd;
  });
}

// The host "them" sends one beacon from its own LAN address and one from a forged address outside
// every subnet. The task in "us" must report the first as on the link of the interface it came in
// by and the second as not on it.
TEST(BeaconTaskOnALan, SaysWhetherASightingCameFromAnAddressOnItsLink) {
  if (std::optional<std::string> why = testing::NetnsLan::unavailable()) GTEST_SKIP() << *why;
  testing::NetnsLan lan;
  const std::string us = lan.add_host({10, 77, 0, 1});
  const std::string them = lan.add_host({10, 77, 0, 2});
  platform::Fd plain = sender_in(lan, them, "10.77.0.2");
  platform::Fd forger = sender_in(lan, them, "192.0.2.9");
  node::Announcement forged = other();
  forged.id = "forgedforgedforgedforgedfo";

  // The task runs in its host's namespace: the interface list it reads is that host's.
  std::vector<node::Sighting> seen = lan.run_in(us, [&] {
    asio::io_context io;
    Result<udp::socket> socket = open_beacon_socket(io.get_executor(), 0);
    EXPECT_TRUE(socket.ok()) << socket.status().to_string();
    if (!socket.ok()) return std::vector<node::Sighting>{};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(socket->local_endpoint().port());
    ::inet_pton(AF_INET, "10.77.0.1", &to.sin_addr);
    auto [events, event_rx] = node::DiscoveryEvents::create();
    auto [commands, command_rx] = node::BeaconCommands::create();
    // No targets, broadcast off and beacon_port 0, so the task itself sends nothing here; default
    // tuning.
    auto task = async::testing::start(io, beacon_task(BeaconTaskStart{*std::move(socket),
                                                                      {},
                                                                      own(),
                                                                      std::move(events),
                                                                      0,
                                                                      false,
                                                                      std::move(command_rx),
                                                                      {}}));
    // Both are plain beacons, not hellos, so no answer goes to the forged source.
    for (const auto& [fd, beacon] : {std::pair{&forger, forged}, std::pair{&plain, other()}}) {
      std::string datagram = write_beacon(beacon, false, false);
      ::sendto(fd->get(), datagram.data(), datagram.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::vector<node::Sighting> got;
    // Stops at two events, or when ten seconds pass with no handler run.
    while (got.size() < 2 && io.run_one_for(10s) > 0) {
      while (std::optional<node::DiscoveryEvent> e = event_rx.try_recv()) {
        got.push_back(std::get<node::DiscoveryEvent::Seen>(e->value).sighting);
      }
    }
    return got;
  });
  ASSERT_EQ(seen.size(), 2u) << "the beacons never came";
  // Arrival order is not fixed; sorted by id, the forged id ("forged…") comes before the plain one
  // ("other…").
  std::sort(seen.begin(), seen.end(),
            [](const node::Sighting& x, const node::Sighting& y) { return x.id < y.id; });
  EXPECT_EQ(seen[0].id, forged.id);
  EXPECT_EQ(seen[0].addr, asio::ip::make_address("192.0.2.9"));
  EXPECT_FALSE(seen[0].on_link);
  EXPECT_EQ(seen[1].id, other().id);
  EXPECT_EQ(seen[1].addr, asio::ip::make_address("10.77.0.2"));
  EXPECT_TRUE(seen[1].on_link);
}

TEST(BeaconDestinations, TargetsAndBroadcastsEachOnceInAscendingOrder) {
  auto at = [](const char* address, std::uint16_t port) {
    return udp::endpoint(asio::ip::make_address(address), port);
  };
  platform::InterfaceAddress lo;
  lo.address = {127, 0, 0, 1};
  platform::InterfaceAddress lan;
  lan.address = {192, 168, 1, 10};
  lan.broadcast = platform::Ipv4Bytes{192, 168, 1, 255};
  platform::InterfaceAddress vpn;  // no broadcast address
  vpn.address = {10, 8, 0, 2};
  platform::InterfaceAddress docker;
  docker.address = {172, 17, 0, 1};
  docker.broadcast = platform::Ipv4Bytes{172, 17, 255, 255};
  const std::vector<udp::endpoint> targets = {at("fe80::1", 9), at("192.168.1.255", 47820),
                                              at("10.0.0.9", 5), at("10.0.0.9", 5)};
  EXPECT_EQ(beacon_destinations(targets, 47820, false, std::vector{lo, lan}),
            (std::vector<udp::endpoint>{at("10.0.0.9", 5), at("192.168.1.255", 47820),
                                        at("fe80::1", 9)}));
  EXPECT_EQ(beacon_destinations(targets, 47820, true, std::vector{lo, lan, vpn, docker}),
            (std::vector<udp::endpoint>{at("10.0.0.9", 5), at("172.17.255.255", 47820),
                                        at("192.168.1.255", 47820), at("255.255.255.255", 47820),
                                        at("fe80::1", 9)}));
  EXPECT_EQ(beacon_destinations({}, 47820, true, Status::error("no list")),
            (std::vector<udp::endpoint>{at("255.255.255.255", 47820)}));
}

// The total of 1000 never binds here. An answer exactly one gap old no longer counts, so addr(1)
// is answered again at 1 s. The 256 further addresses push the map past kMaxSources, so by 1500 ms
// addr(2), answered earliest (at 999 ms), has been forgotten. It is answered again although only
// 501 ms have passed.
TEST(AnswerLimit, OncePerGapPerSourceWithinABoundedMemory) {
  AnswerLimit limit(1s, 1000);
  const Clock::time_point t0{};
  auto addr = [](std::uint32_t i) -> asio::ip::address { return asio::ip::address_v4(i); };
  EXPECT_TRUE(limit.allow(addr(1), "d", t0));
  EXPECT_FALSE(limit.allow(addr(1), "d", t0 + 999ms));
  EXPECT_TRUE(limit.allow(addr(2), "d", t0 + 999ms));
  EXPECT_TRUE(limit.allow(addr(1), "d", t0 + 1s));
  for (std::uint32_t i = 100; i < 100 + AnswerLimit::kMaxSources; ++i) {
    EXPECT_TRUE(limit.allow(addr(i), "d", t0 + 1s));
  }
  // Full of answers within the gap: the oldest is forgotten to make room.
  EXPECT_TRUE(limit.allow(addr(7), "d", t0 + 1500ms));
  EXPECT_TRUE(limit.allow(addr(2), "d", t0 + 1500ms)) << "the oldest, forgotten";
}

// Trace: a, b, c, d and e–h fill the source's eight within the gap, so i at 950 ms is refused. At
// 1 s, a's answer from 0 ms has aged out: a gets its place, and i is again refused. At 1300 ms,
// b's answer from 300 ms has aged out, so i is answered.
TEST(AnswerLimit, ANewDeviceAtAnAddressJustAnsweredIsAnsweredUpToAFew) {
  AnswerLimit limit(1s, 1000);
  const Clock::time_point t0{};
  const asio::ip::address host = asio::ip::make_address("192.0.2.7");
  struct Hello {
    const char* id;
    std::chrono::milliseconds at;
    bool answered;
  };
  const Hello hellos[] = {
      {"a", 0ms, true},
      {"a", 10ms, false},  // the second broadcast copy of one hello
      // Devices started there one after another since, as fast as one can start and greet:
      // each answered at once.
      {"b", 300ms, true},
      {"c", 600ms, true},
      {"d", 900ms, true},
      // No more than a few in a gap.
      {"e", 950ms, true},
      {"f", 950ms, true},
      {"g", 950ms, true},
      {"h", 950ms, true},
      {"i", 950ms, false},
      {"a", 1s, true},
      {"i", 1s, false},  // b to h are still within theirs
      {"i", 1300ms, true},
  };
  static_assert(AnswerLimit::kDevicesPerSource == 8, "the table answers eight in a gap");
  for (const Hello& h : hellos) {
    SCOPED_TRACE(std::string(h.id) + " at " + std::to_string(h.at.count()) + " ms");
    EXPECT_EQ(limit.allow(host, h.id, t0 + h.at), h.answered);
  }
}

TEST(AnswerLimit, ForgedSourcesCannotMakeItAnswerOneFasterNorAllMoreThanItsTotal) {
  // A total of 16 per gap: the victim's first answer uses one, so the 512 forged sources get the
  // other 15.
  AnswerLimit limit(1s, 16);
  const Clock::time_point t0{};
  const asio::ip::address victim = asio::ip::make_address("192.0.2.7");
  EXPECT_TRUE(limit.allow(victim, "d", t0));
  std::size_t answered = 0;
  for (std::uint32_t i = 1; i <= 2 * AnswerLimit::kMaxSources; ++i) {
    answered += limit.allow(asio::ip::address_v4(0x0A000000 + i), "d", t0 + 1ms) ? 1 : 0;
  }
  EXPECT_EQ(answered, 15u);
  // Refused by the victim's own per-device gap, not by the spent total.
  EXPECT_FALSE(limit.allow(victim, "d", t0 + 999ms));
  EXPECT_TRUE(limit.allow(victim, "d", t0 + 1s));
  // Nor one forged source with fresh ids: the victim gets a few answers in a gap at most.
  std::size_t to_victim = 0;
  // At 2 s, the answer from 1 s has aged out and a new gap's total of 16 is available. The
  // per-address limit of eight therefore decides, however many fresh ids arrive.
  for (int i = 0; i < 100; ++i) {
    to_victim += limit.allow(victim, "fresh" + std::to_string(i), t0 + 2s) ? 1 : 0;
  }
  EXPECT_EQ(to_victim, AnswerLimit::kDevicesPerSource);
}

}  // namespace
}  // namespace vq::discovery
