/*
 * Tests the IPv4 interface listing against the loopback interface, and checks that the address
 * route_source_ipv4() picks is one that the listing reports.
 */
#include "core/platform/interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vq::platform {
namespace {

TEST(Ipv4Interfaces, ListsTheLoopbackAddressWithItsPrefixAndWithoutBroadcast) {
  Result<std::vector<InterfaceAddress>> list = ipv4_interfaces();
  ASSERT_TRUE(list.ok()) << list.status().to_string();
  auto loopback = std::find_if(list->begin(), list->end(), [](const InterfaceAddress& a) {
    return a.address == Ipv4Bytes{127, 0, 0, 1};
  });
  ASSERT_NE(loopback, list->end());
  EXPECT_FALSE(loopback->name.empty());
  EXPECT_FALSE(loopback->broadcast.has_value());
  EXPECT_EQ(loopback->prefix, 8);
  EXPECT_TRUE(loopback->up);
  EXPECT_TRUE(loopback->loopback);
  EXPECT_GT(loopback->index, 0);
}

TEST(RouteSourceIpv4, IsAnAddressOfThisComputer) {
  std::optional<Ipv4Bytes> source = route_source_ipv4();
  // A machine with no outward route has no source address to check, so the test skips rather than
  // fails.
  if (!source) GTEST_SKIP() << "no route towards the internet here";
  Result<std::vector<InterfaceAddress>> list = ipv4_interfaces();
  ASSERT_TRUE(list.ok());
  EXPECT_TRUE(std::any_of(list->begin(), list->end(),
                          [&](const InterfaceAddress& a) { return a.address == *source; }));
}

}  // namespace
}  // namespace vq::platform
