/*
 * Checks is_on_link against a table of peers and subnet lists, each row naming the case it shows.
 * It also checks subnets_of on an interface list where one interface holds two addresses that are
 * not next to each other.
 */
#include "core/discovery/on_link.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq::discovery {
namespace {

TEST(IsOnLink, TakesUnicastAddressesOfTheLinksSubnetsOnly) {
  const std::vector<Ipv4Subnet> lan = {{{192, 168, 1, 10}, 24}, {{10, 0, 0, 5}, 8}};
  const std::vector<Ipv4Subnet> link_local = {{{169, 254, 7, 7}, 16}};
  const std::vector<Ipv4Subnet> point_to_point = {{{192, 0, 2, 1}, 31}, {{198, 51, 100, 1}, 32}};
  const std::vector<Ipv4Subnet> everything = {{{128, 0, 0, 1}, 1}, {{1, 0, 0, 1}, 1}};
  struct Case {
    const char* what;
    Ipv4Address peer;
    const std::vector<Ipv4Subnet>& subnets;
    bool on_link;
  };
  const Case cases[] = {
      {"a host of the first subnet", {192, 168, 1, 20}, lan, true},
      {"a host of the second subnet", {10, 200, 3, 4}, lan, true},
      {"this computer's own address", {192, 168, 1, 10}, lan, true},
      {"another network", {192, 168, 2, 20}, lan, false},
      {"a public address", {8, 8, 8, 8}, lan, false},
      {"the subnet's network address", {192, 168, 1, 0}, lan, false},
      {"the subnet's broadcast address", {192, 168, 1, 255}, lan, false},
      {"0.0.0.0", {0, 0, 0, 0}, lan, false},
      {"0/8", {0, 1, 2, 3}, lan, false},
      {"the loopback", {127, 0, 0, 1}, lan, false},
      {"multicast", {224, 0, 0, 251}, lan, false},
      {"reserved", {240, 0, 0, 1}, lan, false},
      {"the limited broadcast", {255, 255, 255, 255}, lan, false},
      {"link-local on a routed link", {169, 254, 7, 8}, lan, false},
      {"link-local on a link-local link", {169, 254, 7, 8}, link_local, true},
      {"link-local inside a wider subnet", {169, 254, 7, 8}, everything, false},
      {"the loopback inside a wider subnet", {127, 0, 0, 1}, everything, false},
      {"multicast inside a wider subnet", {230, 1, 1, 1}, everything, false},
      {"either end of a /31", {192, 0, 2, 0}, point_to_point, true},
      {"a /32 spans nobody else", {198, 51, 100, 2}, point_to_point, false},
      {"no subnets at all", {192, 168, 1, 20}, {}, false},
  };
  // Each failure message carries the row's description, so a failing row is told apart from the
  // others.
  for (const Case& c : cases) EXPECT_EQ(is_on_link(c.peer, c.subnets), c.on_link) << c.what;
}

TEST(SubnetsOf, AreThoseOfTheOneInterface) {
  auto address = [](int index, platform::Ipv4Bytes a, int prefix) {
    platform::InterfaceAddress i;
    i.index = index;
    i.address = a;
    i.prefix = prefix;
    return i;
  };
  const std::vector<platform::InterfaceAddress> list = {
      address(1, {127, 0, 0, 1}, 8), address(2, {192, 168, 1, 10}, 24),
      address(3, {10, 0, 0, 5}, 8), address(2, {172, 16, 0, 1}, 12)};
  // Index 2 appears at the second and fourth entries, and both come back in the list's order.
  EXPECT_EQ(subnets_of(list, 2),
            (std::vector<Ipv4Subnet>{{{192, 168, 1, 10}, 24}, {{172, 16, 0, 1}, 12}}));
  // No entry has index 9, so the result is empty rather than an error.
  EXPECT_TRUE(subnets_of(list, 9).empty());
}

}  // namespace
}  // namespace vq::discovery
