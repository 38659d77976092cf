#include "core/discovery/mdns_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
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
  void put(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    ready_.notify_all();
  }
  // The next item, or nullopt when none came within `limit` (a guard: nothing is timed).
  std::optional<T> take(std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex_);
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

std::unique_ptr<MdnsThread> start_in(NetnsLan& lan, const std::string& host) {
  Result<std::unique_ptr<MdnsThread>> started =
      lan.run_in(host, [] { return MdnsThread::start(); });
  EXPECT_TRUE(started.ok()) << started.status().to_string();
  return started.ok() ? *std::move(started) : nullptr;
}

TEST(MdnsInterfaces, ServeUpMulticastInterfacesOtherThanTheLoopbackWithTheirOwnAddresses) {
  auto address = [](std::string name, int index, platform::Ipv4Bytes a, bool up, bool multicast,
                    bool loopback) {
    platform::InterfaceAddress i;
    i.name = std::move(name);
    i.index = index;
    i.address = a;
    i.up = up;
    i.multicast = multicast;
    i.loopback = loopback;
    return i;
  };
  std::vector<MdnsInterface> found = mdns_interfaces({
      address("lo", 1, {127, 0, 0, 1}, true, false, true),
      address("eth0", 2, {192, 168, 1, 10}, true, true, false),
      address("docker0", 3, {172, 17, 0, 1}, true, true, false),
      address("eth0", 2, {192, 168, 1, 11}, true, true, false),
      address("wlan0", 4, {10, 0, 0, 5}, false, true, false),
      address("tun0", 5, {10, 8, 0, 2}, true, false, false),
  });
  EXPECT_EQ(found, (std::vector<MdnsInterface>{
                       {2, "eth0", {{192, 168, 1, 10}, {192, 168, 1, 11}}},
                       {3, "docker0", {{172, 17, 0, 1}}},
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
  std::optional<Status> outcome = registered.take();
  ASSERT_TRUE(outcome && outcome->ok());

  std::optional<BrowseEvent> found = seen.take();
  ASSERT_TRUE(found) << "the phone never resolved the office's service";
  const auto& resolved = std::get<BrowseEvent::Resolved>(found->value);
  EXPECT_EQ(resolved.full_name, "office_pc-mz4q7d2a._parcelwick2._tcp.local.");
  EXPECT_EQ(resolved.addresses, (std::vector<Ipv4Address>{{10, 77, 0, 1}}));
  EXPECT_EQ(resolved.port, 47821);

  Inbox<Status> unregistered;
  ASSERT_TRUE(office->unregister(full_name(office_pc()), [&](Status s) { unregistered.put(s); }));
  outcome = unregistered.take();
  ASSERT_TRUE(outcome && outcome->ok());
  std::optional<BrowseEvent> gone = seen.take();
  ASSERT_TRUE(gone) << "the phone never saw the goodbye";
  EXPECT_TRUE(std::holds_alternative<BrowseEvent::Removed>(gone->value));

  Inbox<bool> exited;
  ASSERT_TRUE(phone->exit([&exited] { exited.put(true); }));
  EXPECT_TRUE(exited.take());
  EXPECT_TRUE(ended.take()) << "the browse's end was not told";
  EXPECT_FALSE(phone->browse(
      name("_x._tcp.local."), [](BrowseEvent) {}, [] {}));
}

}  // namespace
}  // namespace vq::discovery
