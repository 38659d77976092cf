/*
 * Checks BrowseReports one rule at a time. It covers which resolved records pass (id length,
 * spellings of proto, own id, kinds of address) and how TXT fields are read: keys without regard
 * to case, non-UTF-8 values as empty, and the dev default. It also checks that Lost names the id a
 * full name last carried, once.
 */
#include "core/discovery/mdns_browse_task.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::discovery {
namespace {

// 26 bytes, matching no id used in the cases, so only the own-record case hits it.
const std::string kOwn = "ownownownownownownownownow";
const std::string kFullName = "office_pc-mz4q7d2a._parcelwick2._tcp.local.";
constexpr Ipv4Address kLan = {192, 168, 1, 7};

BrowseEvent resolved(TxtProperties txt, std::vector<Ipv4Address> addresses = {kLan},
                     std::string full_name = kFullName) {
  // Port 47821 and the service type are fixed; only the TXT, the addresses and the full name vary.
  return BrowseEvent{BrowseEvent::Resolved{"_parcelwick2._tcp.local.", std::move(full_name), 47821,
                                           std::move(addresses), std::move(txt)}};
}

BrowseEvent removed(std::string full_name = kFullName) {
  return BrowseEvent{BrowseEvent::Removed{"_parcelwick2._tcp.local.", std::move(full_name)}};
}

TxtProperties txt(std::string id, std::string proto = "2") {
  return {{"id", std::move(id)}, {"proto", std::move(proto)}};
}

TEST(BrowseReports, ReportsWhatPassesTheChecks) {
  struct Case {
    const char* what;
    BrowseEvent event;
    bool reported;
  };
  const std::string id64(64, 'a');
  const Case cases[] = {
      {"a 64-byte id", resolved(txt(id64)), true},
      {"a 65-byte id", resolved(txt(id64 + "a")), false},
      {"an empty id", resolved(txt("")), false},
      {"no id", resolved({{"proto", "2"}}), false},
      {"proto +2", resolved(txt("x", "+2")), true},
      {"proto 002", resolved(txt("x", "002")), true},
      {"proto 2.0", resolved(txt("x", "2.0")), false},
      {"proto -2", resolved(txt("x", "-2")), false},
      {"proto with a blank", resolved(txt("x", " 2")), false},
      {"proto 3", resolved(txt("x", "3")), false},
      {"proto beyond 32 bits", resolved(txt("x", "4294967298")), false},
      {"no proto", resolved({{"id", "x"}}), false},
      {"this device's own record", resolved(txt(kOwn)), false},
      {"only a loopback address", resolved(txt("x"), {{127, 0, 0, 1}}), false},
      {"no address", resolved(txt("x"), {}), false},
      {"a link-local address", resolved(txt("x"), {{169, 254, 3, 4}}), true},
  };
  for (const Case& c : cases) {
    // A fresh BrowseReports for each case, so no name remembered by one case affects another.
    BrowseReports reports(kOwn);
    EXPECT_EQ(reports.report(c.event).has_value(), c.reported) << c.what;
  }
}

TEST(BrowseReports, ReadsTheAnnouncedDetailsByTheTxtRules) {
  BrowseReports reports(kOwn);
  std::optional<node::DiscoveryEvent> e = reports.report(
      resolved({{"ID", "phone1"}, {"PROTO", "2"}, {"Dn", "Ann"}, {"dev", "phone"}, {"os", "\xFF"}},
               {{127, 0, 0, 1}, {192, 168, 1, 9}}));
  ASSERT_TRUE(e);
  const node::Sighting& s = std::get<node::DiscoveryEvent::Seen>(e->value).sighting;
  EXPECT_EQ(s.id, "phone1");
  EXPECT_EQ(s.name, "Ann");
  // tech is absent, so it defaults to empty.
  EXPECT_EQ(s.tech, "");
  EXPECT_EQ(s.os, "") << "a value that is not UTF-8 reads as empty";
  EXPECT_EQ(s.dev, wire::DeviceKind::kPhone);
  EXPECT_EQ(s.port, 47821);
  EXPECT_EQ(s.addr, asio::ip::make_address("192.168.1.9"));
  EXPECT_TRUE(s.via_mdns);

  // dev values are matched exactly, so "Phone", an empty value and an unknown kind all read as
  // computer.
  for (const char* dev : {"Phone", "", "tablet"}) {
    e = reports.report(resolved({{"id", "p"}, {"proto", "2"}, {"dev", dev}}));
    EXPECT_EQ(std::get<node::DiscoveryEvent::Seen>(e->value).sighting.dev,
              wire::DeviceKind::kComputer)
        << dev;
  }
}

TEST(BrowseReports, ALostRecordNamesTheIdItLastCarried) {
  BrowseReports reports(kOwn);
  ASSERT_TRUE(reports.report(resolved(txt("first"))));
  // The same full name, resolved again with a new id, replaces the id remembered for it.
  ASSERT_TRUE(reports.report(resolved(txt("second"))));
  // A second full name may carry the same id; each name is remembered on its own.
  ASSERT_TRUE(reports.report(resolved(txt("second"), {kLan}, "other._parcelwick2._tcp.local.")));
  EXPECT_FALSE(
      reports.report(resolved(txt("x"), {{127, 0, 0, 1}}, "loop._parcelwick2._tcp.local.")));

  EXPECT_EQ(reports.report(removed()),
            (node::DiscoveryEvent{node::DiscoveryEvent::Lost{"second"}}));
  // The name was forgotten on the first removal.
  EXPECT_FALSE(reports.report(removed())) << "once";
  EXPECT_EQ(reports.report(removed("other._parcelwick2._tcp.local.")),
            (node::DiscoveryEvent{node::DiscoveryEvent::Lost{"second"}}));
  EXPECT_FALSE(reports.report(removed("loop._parcelwick2._tcp.local.")));
  // A name never seen reports nothing.
  EXPECT_FALSE(reports.report(removed("never._parcelwick2._tcp.local.")));
}

}  // namespace
}  // namespace vq::discovery
