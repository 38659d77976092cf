#include "core/discovery/mdns_thread.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "core/discovery/mdns_test_support.h"
#include "core/discovery/netns_lan.h"

namespace vq::discovery {
namespace {

using namespace testing;

// What the mDNS thread hands back, kept for the test's thread to wait on.
template <class T>
class Inbox {
 public:
  // notify_all wakes every waiter; the predicate in take makes a spurious wake-up harmless.
  void put(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    ready_.notify_all();
  }
  // The next item, or nullopt when none came within `limit` (a guard: nothing is timed).
  std::optional<T> take(std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns false only if the limit passes with the queue still empty;
    // items put before take is called are found at once.
    if (!ready_.wait_for(lock, limit, [this] { return !items_.empty(); })) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

// MdnsThread::start is called through run_in for `host`, so the socket, eventfd and netlink socket
// are opened there; a failed start is reported and gives nullptr, which callers assert on.
std::unique_ptr<MdnsThread> start_in(NetnsLan& lan, const std::string& host) {
  Result<std::unique_ptr<MdnsThread>> started =
      lan.run_in(host, [] { return MdnsThread::start(); });
  EXPECT_TRUE(started.ok()) << started.status().to_string();
  return started.ok() ? *std::move(started) : nullptr;
}

TEST(MdnsInterfaces, ServeUpMulticastInterfacesOtherThanTheLoopbackWithTheirOwnAddresses) {
  auto address = [](std::string name, int index, platform::Ipv4Bytes a, int prefix, bool up,
                    bool multicast, bool loopback) {
    platform::InterfaceAddress i;
    i.name = std::move(name);
    i.index = index;
    i.address = a;
    i.prefix = prefix;
    i.up = up;
    i.multicast = multicast;
    i.loopback = loopback;
    return i;
  };
  // eth0 is named twice, with two addresses, and becomes one entry; lo (loopback), wlan0 (down)
  // and tun0 (no multicast) are left out, and eth0 stays ahead of docker0 because it is named
  // first.
  std::vector<MdnsInterface> found = mdns_interfaces({
      address("lo", 1, {127, 0, 0, 1}, 8, true, false, true),
      address("eth0", 2, {192, 168, 1, 10}, 24, true, true, false),
      address("docker0", 3, {172, 17, 0, 1}, 16, true, true, false),
      address("eth0", 2, {192, 168, 1, 11}, 24, true, true, false),
      address("wlan0", 4, {10, 0, 0, 5}, 24, false, true, false),
      address("tun0", 5, {10, 8, 0, 2}, 32, true, false, false),
  });
  EXPECT_EQ(found, (std::vector<MdnsInterface>{
                       {2,
                        "eth0",
                        {{192, 168, 1, 10}, {192, 168, 1, 11}},
                        {{{192, 168, 1, 10}, 24}, {{192, 168, 1, 11}, 24}}},
                       {3, "docker0", {{172, 17, 0, 1}}, {{{172, 17, 0, 1}, 16}}},
                   }));
}

TEST(MdnsThread, TwoHostsOfALanFindEachOtherAndSeeTheGoodbye) {
  if (std::optional<std::string> why = NetnsLan::unavailable()) GTEST_SKIP() << *why;
  NetnsLan lan;
  std::string office_host = lan.add_host({10, 77, 0, 1});
  std::string phone_host = lan.add_host({10, 77, 0, 2});
  std::unique_ptr<MdnsThread> office = start_in(lan, office_host);
  std::unique_ptr<MdnsThread> phone = start_in(lan, phone_host);
  ASSERT_TRUE(office && phone);

  Inbox<BrowseEvent> seen;
  Inbox<bool> ended;
  ASSERT_TRUE(phone->browse(
      name("_parcelwick2._tcp.local."), [&seen](BrowseEvent e) { seen.put(std::move(e)); },
      [&ended] { ended.put(true); }));
  Inbox<Status> registered;
  ASSERT_TRUE(office->register_service(office_pc(), [&](Status s) { registered.put(s); }));
  // take waits at most ten seconds, so a lost answer fails the assertion instead of hanging the
  // test.
  std::optional<Status> outcome = registered.take();
  ASSERT_TRUE(outcome && outcome->ok());

  std::optional<BrowseEvent> found = seen.take();
  ASSERT_TRUE(found) << "the phone never resolved the office's service";
  const auto& resolved = std::get<BrowseEvent::Resolved>(found->value);
  EXPECT_EQ(resolved.full_name, "office_pc-mz4q7d2a._parcelwick2._tcp.local.");
  // Only the office host's own address is expected.
  EXPECT_EQ(resolved.addresses, (std::vector<Ipv4Address>{{10, 77, 0, 1}}));
  EXPECT_EQ(resolved.port, 47821);

  Inbox<Status> unregistered;
  ASSERT_TRUE(office->unregister(full_name(office_pc()), [&](Status s) { unregistered.put(s); }));
  outcome = unregistered.take();
  ASSERT_TRUE(outcome && outcome->ok());
  // The goodbye sent on unregister has to reach the phone as a Removed event.
  std::optional<BrowseEvent> gone = seen.take();
  ASSERT_TRUE(gone) << "the phone never saw the goodbye";
  EXPECT_TRUE(std::holds_alternative<BrowseEvent::Removed>(gone->value));

  Inbox<bool> exited;
  ASSERT_TRUE(phone->exit([&exited] { exited.put(true); }));
  // run calls each browse's on_end before exit's done, so once `exited` holds an item, `ended`
  // already does.
  EXPECT_TRUE(exited.take());
  EXPECT_TRUE(ended.take()) << "the browse's end was not told";
  // ended_ was set before exit's done ran, so post refuses this command and no callback runs.
  EXPECT_FALSE(phone->browse(
      name("_x._tcp.local."), [](BrowseEvent) {}, [] {}));
}

// Waits in `host` for a query of `type`, then sends `messages` to the mDNS group from port
// 5353, as any host of the link can: a browse that has asked takes what answers it.
void answer_a_query(NetnsLan& lan, const std::string& host, const DnsName& type,
                    const std::vector<Message>& messages) {
  // Opens a plain MdnsSocket in the host's namespace and polls in 100 ms steps for up to 20 s,
  // draining every datagram each time, until a query (no response flag) asks about `type`;
  // responses are skipped. Each message is then rebuilt with id 0 and its own flags and sent to
  // the group on eth0.
  lan.run_in(host, [&] {
    Result<MdnsSocket> socket = MdnsSocket::open();
    EXPECT_TRUE(socket.ok()) << socket.status().to_string();
    if (!socket.ok()) return 0;
    const int eth0 = static_cast<int>(::if_nametoindex("eth0"));
    EXPECT_TRUE(socket->join(eth0).ok());
    bool asked = false;
    std::vector<std::uint8_t> buffer;
    for (auto give_up = MdnsClock::now() + 20s; !asked && MdnsClock::now() < give_up;) {
      pollfd fd{socket->fd(), POLLIN, 0};
      ::poll(&fd, 1, 100);
      for (;;) {
        Result<std::optional<Received>> got = socket->receive(buffer);
        if (!got.ok() || !*got) break;
        Result<Message> m = decode_message(buffer);
        if (!m.ok() || (m->flags & kFlagResponse) != 0) continue;
        for (const Question& q : m->questions) asked = asked || q.name == type;
      }
    }
    EXPECT_TRUE(asked) << "the browse never asked";
    for (const Message& m : messages) {
      MessageBuilder builder(0, m.flags, kMaxMdnsMessage);
      for (const ResourceRecord& r : m.answers) EXPECT_TRUE(builder.add_answer(r));
      for (const ResourceRecord& r : m.additionals) EXPECT_TRUE(builder.add_additional(r));
      // No unicast target, so the packet goes to the group.
      Status sent = socket->send(OutgoingPacket{eth0, std::nullopt, std::move(builder).finish()});
      EXPECT_TRUE(sent.ok()) << sent.to_string();
    }
    return 0;
  });
}

TEST(MdnsThread, ForgedRecordsNeitherCrowdOutADeviceNorChooseWhereItIsDialled) {
  if (std::optional<std::string> why = NetnsLan::unavailable()) GTEST_SKIP() << *why;
  const char* testdata = std::getenv("VQ_TESTDATA");
  ASSERT_NE(testdata, nullptr) << "VQ_TESTDATA is not set";
  NetnsLan lan;
  const std::string us = lan.add_host({10, 77, 0, 1});
  const std::string phone = lan.add_host({10, 77, 0, 2});
  const std::string forger = lan.add_host({10, 77, 0, 3});
  std::unique_ptr<MdnsThread> browser = start_in(lan, us);
  ASSERT_TRUE(browser);
  Inbox<BrowseEvent> seen;
  ASSERT_TRUE(browser->browse(
      name("_parcelwick2._tcp.local."), [&seen](BrowseEvent e) { seen.put(std::move(e)); }, [] {}));

  // 256 PTRs with the longest TTL there is, in four datagrams; and a service whose addresses
  // are this host itself and another host of the link.
  const DnsName type = name("_parcelwick2._tcp.local.");
  std::vector<Message> flood;
  // Four datagrams of 64 PTRs each, instances f0 through f255, all pointing from the same type.
  for (int d = 0; d < 4; ++d) {
    std::vector<ResourceRecord> ptrs;
    for (int i = 0; i < 64; ++i) {
      std::string instance = "f" + std::to_string(64 * d + i) + "._parcelwick2._tcp.local.";
      ptrs.push_back(rr(type, PtrData{name(instance.c_str())}, 0x7FFFFFFF));
    }
    flood.push_back(response(ptrs));
  }
  const DnsName evil = name("evil._parcelwick2._tcp.local.");
  const DnsName evil_host = name("evil.local.");
  flood.push_back(response({rr(type, PtrData{evil}, 4500)},
                           {rr(evil, SrvData{0, 0, 22, evil_host}, 120, true),
                            rr(evil, TxtData{{"id=evil", "proto=2"}}, 4500, true),
                            rr(evil_host, AData{{0, 0, 0, 0}}, 120, true),
                            rr(evil_host, AData{{10, 77, 0, 99}}, 120, true)}));
  // Returns only after the flood is sent, so the phone's announcement comes after every forged
  // record.
  answer_a_query(lan, forger, type, flood);

  // An independent implementation announces a device afterwards.
  std::unique_ptr<NetnsProcess> registered = lan.spawn(
      phone,
      {"/usr/bin/python3", std::string(testdata) + "/zeroconf/zeroconf_peer.py", "register",
       "_parcelwick2._tcp.local.", "phone-zzphonez", "47999", "id=zzphone", "proto=2"},
      {"PATH=/usr/bin:/bin"}, ::testing::TempDir() + "zeroconf-forged.log");
  // The peer prints a line containing "registered" once its service is up; after that the browser
  // has to find the phone despite the 256 instances it already holds.
  ASSERT_TRUE(registered->wait_for_line(
      [](const std::string& line) { return line.find("\"registered\"") != std::string::npos; },
      20s));

  std::optional<BrowseEvent::Resolved> phone_found;
  std::optional<BrowseEvent::Resolved> evil_found;
  // Removed events and instances other than the two sought are skipped; the loop ends when both
  // are found or 20 s pass with no event.
  while (!phone_found || !evil_found) {
    std::optional<BrowseEvent> e = seen.take(20s);
    if (!e) break;
    const auto* r = std::get_if<BrowseEvent::Resolved>(&e->value);
    if (r == nullptr) continue;
    if (r->full_name == "phone-zzphonez._parcelwick2._tcp.local.") phone_found = *r;
    if (r->full_name == "evil._parcelwick2._tcp.local.") evil_found = *r;
  }
  ASSERT_TRUE(phone_found) << "the device announced after the flood was never found";
  // The phone resolves to the address of its own host only.
  EXPECT_EQ(phone_found->addresses, (std::vector<Ipv4Address>{{10, 77, 0, 2}}));
  ASSERT_TRUE(evil_found);
  EXPECT_EQ(evil_found->addresses, (std::vector<Ipv4Address>{{10, 77, 0, 99}}));
}

}  // namespace
}  // namespace vq::discovery
