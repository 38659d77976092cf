/*
 * Runs whole Mdns machines against one another on a simulated link, with no sockets and no real
 * clock. Link holds the hosts, carries each packet a host emits to every host it reaches, and
 * moves one shared clock from the earliest wake-up of any host to the next. Tests add hosts, give
 * commands through each responder and browser, call run_for, then read the browse events Link
 * collected per host. The tests check that a browser resolves a service once, stays quiet while
 * nothing changes and sees its removal, and that two hosts claiming one instance name end up
 * published under two names, both seen by a third host.
 */
#include "core/discovery/mdns.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/discovery/mdns_test_support.h"

namespace vq::discovery {
namespace {

using namespace testing;

// Hosts on one link, each an Mdns with interface 2 on it. A packet to the group reaches every
// host, its sender too (as multicast loopback does); a unicast one the host of its address.
class Link {
 public:
  // Each host gets its own seed and is put on interface 2 at the current time; the returned
  // reference stays valid as more hosts are added, because hosts_ holds each host through a
  // unique_ptr.
  Mdns& add(Ipv4Address address, std::uint64_t seed) {
    hosts_.push_back(std::make_unique<Host>(seed, address));
    hosts_.back()->mdns.set_interfaces(now_, {interface(2, address)});
    return hosts_.back()->mdns;
  }
  std::vector<BrowseEvent>& events(const Mdns& m) { return host_of(m).events; }
  Instant now() const { return now_; }

  // Delivers packets and runs timers until `until`.
  void run_until(Instant until) {
    // Each turn first delivers everything pending, so no timer fires while packets wait; then the
    // clock jumps to the earliest next_wakeup over all hosts, and on_timer runs on every host at
    // that instant, not only the one that asked.
    for (;;) {
      deliver();
      std::optional<Instant> next;
      for (auto& h : hosts_) {
        std::optional<Instant> t = h->mdns.next_wakeup();
        if (t && (!next || *t < *next)) next = t;
      }
      if (!next || *next > until) break;
      // max keeps the clock from going backwards when a host's wake-up already lies in the past.
      now_ = std::max(now_, *next);
      for (auto& h : hosts_) h->mdns.on_timer(now_);
    }
    now_ = until;
  }
  void run_for(MdnsClock::duration d) { run_until(now_ + d); }

 private:
  struct Host {
    Host(std::uint64_t seed, Ipv4Address a) : mdns(seed), address(a) {}
    Mdns mdns;
    Ipv4Address address;
    std::vector<BrowseEvent> events;
  };
  Host& host_of(const Mdns& m) {
    for (auto& h : hosts_) {
      if (&h->mdns == &m) return *h;
    }
    // Asking for the events of an Mdns that was not added here is a mistake in the test.
    throw std::logic_error("not on the link");
  }
  void deliver() {
    // Passes repeat until one takes no packet at all, since a delivered datagram can make its
    // receiver answer at once; events are collected after each pass.
    for (bool more = true; more;) {
      more = false;
      for (auto& from : hosts_) {
        for (const OutgoingPacket& p : from->mdns.take_packets()) {
          more = true;
          for (auto& to : hosts_) {
            // A unicast packet reaches only the host with its address; a packet to the group
            // reaches all hosts, its sender included. Every Received names interface 2 and port
            // 5353, with the group flag set only for multicast.
            if (p.unicast && p.unicast->address != to->address) continue;
            Received r{2, Ipv4Endpoint{from->address, kMdnsPort}, !p.unicast};
            to->mdns.on_datagram(now_, r, p.bytes);
          }
        }
      }
      for (auto& h : hosts_) {
        for (BrowseEvent& e : h->mdns.browser().take_events()) h->events.push_back(std::move(e));
      }
    }
  }

  Instant now_ = kStart;
  std::vector<std::unique_ptr<Host>> hosts_;
};

const char* const kServiceType = "_parcelwick2._tcp.local.";

TEST(Mdns, ABrowserFindsAServiceAndSeesItGo) {
  Link link;
  Mdns& office = link.add({192, 168, 1, 10}, 1);
  Mdns& phone = link.add({192, 168, 1, 20}, 2);
  phone.browser().browse(link.now(), name(kServiceType));
  ASSERT_TRUE(office.responder().add(link.now(), office_pc()).ok());
  link.run_for(3s);

  std::vector<BrowseEvent>& seen = link.events(phone);
  ASSERT_EQ(seen.size(), 1u);
  const auto& resolved = std::get<BrowseEvent::Resolved>(seen[0].value);
  EXPECT_EQ(resolved.full_name, "office_pc-mz4q7d2a._parcelwick2._tcp.local.");
  EXPECT_EQ(resolved.port, 47821);
  EXPECT_EQ(resolved.addresses, (std::vector<Ipv4Address>{{192, 168, 1, 10}}));
  EXPECT_EQ(find_property(resolved.txt, "proto"), "2");

  link.run_for(10min);
  // Ten simulated minutes of timers pass; a count still at one shows that later traffic about the
  // same service produces no new event.
  EXPECT_EQ(seen.size(), 1u) << "nothing changed, nothing reported";

  ASSERT_TRUE(office.responder().remove(full_name(office_pc())).ok());
  link.run_for(2s);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<BrowseEvent::Removed>(seen[1].value));
}

TEST(Mdns, TwoHostsClaimingOneNameEndUpWithTwo) {
  Link link;
  Mdns& a = link.add({192, 168, 1, 10}, 1);
  Mdns& b = link.add({192, 168, 1, 11}, 2);
  Mdns& watcher = link.add({192, 168, 1, 12}, 3);
  watcher.browser().browse(link.now(), name(kServiceType));
  // The second record keeps the instance name and type but has another host and port, so both
  // responders claim the same full name.
  ServiceRecord second = office_pc();
  second.host = name("vq-other.local.");
  second.port = 1234;
  const std::string key = full_name(office_pc());
  ASSERT_TRUE(a.responder().add(link.now(), office_pc()).ok());
  ASSERT_TRUE(b.responder().add(link.now(), second).ok());
  link.run_for(10s);

  // Both lookups use the original key, which published still answers to after a responder has
  // renamed its service.
  std::string name_a = full_name(*a.responder().published(key));
  std::string name_b = full_name(*b.responder().published(key));
  EXPECT_NE(name_a, name_b);
  std::vector<std::string> found;
  for (const BrowseEvent& e : link.events(watcher)) {
    found.push_back(std::get<BrowseEvent::Resolved>(e.value).full_name);
  }
  // Sorting both lists makes the check independent of which host kept the name and of the order in
  // which events arrived.
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected{name_a, name_b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace vq::discovery
