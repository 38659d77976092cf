/*
 * Checks the address-text round trip: parse_socket_address accepts only IPv4 with a port and
 * bracketed IPv6 with a port, endpoint_text prints an accepted endpoint back as the same text, and
 * ip_text and parse_ip drop or refuse zones.
 */
#include "core/node/sockets.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vq::node {
namespace {

TEST(ParseSocketAddress, KeepsAddressesWithPortsOnly) {
  struct Case {
    const char* text;
    const char* endpoint;  // nullptr: refused
  };
  const Case cases[] = {
      {"192.168.1.255:47820", "192.168.1.255:47820"},
      {"[fe80::1]:47820", "[fe80::1]:47820"},
      {"192.168.1.255", nullptr},     // no port
      {"beacon.lan:47820", nullptr},  // a host name
      {"[fe80::1]", nullptr},
      {"fe80::1:47820", nullptr},     // IPv6 needs brackets
      {"[10.0.0.1]:47820", nullptr},  // IPv4 takes none
      {"10.0.0.1:65536", nullptr},
      {"10.0.0.1:+80", nullptr},
      {" 10.0.0.1:80", nullptr},
      {"[fe80::1%eth0]:80", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<asio::ip::udp::endpoint> got = parse_socket_address(c.text);
    if (c.endpoint == nullptr) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    // The udp endpoint is rebuilt as a tcp one so endpoint_text can print it; equality with the
    // input proves the round trip.
    EXPECT_EQ(endpoint_text({got->address(), got->port()}), c.endpoint);
  }
}

TEST(IpText, WritesAddressesWithoutZones) {
  EXPECT_EQ(ip_text(asio::ip::make_address("10.0.0.5")), "10.0.0.5");
  asio::ip::address_v6 scoped = asio::ip::make_address_v6("fe80::1");
  // A scope id set directly on the address must still not reach the text ip_text writes.
  scoped.scope_id(2);
  EXPECT_EQ(ip_text(scoped), "fe80::1");
  EXPECT_FALSE(parse_ip("fe80::1%2"));
  EXPECT_FALSE(parse_ip("host.lan"));
  EXPECT_EQ(parse_ip("::1"), asio::ip::make_address("::1"));
}

}  // namespace
}  // namespace vq::node
