/*
 * Tests the connect link's pieces: address ordering, percent encoding, the link text, parsing
 * round trips and refusals, and build_add_link. The table cases compare whole vectors or whole
 * AddLink values, so order and repetitions count. build_add_link is checked against a link
 * assembled from the same interface listing, so it holds on any machine.
 */
#include "core/node/connect_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/node/test_engines.h"
#include "core/platform/interfaces.h"

namespace vq::node {
namespace {

using asio::ip::address_v4;
using asio::ip::make_address;
using asio::ip::make_address_v4;

// The string overload of make_address_v4 throws on bad text, so every entry in these tables must
// be a valid dotted address.
std::vector<address_v4> v4s(const std::vector<std::string>& texts) {
  std::vector<address_v4> out;
  for (const std::string& t : texts) out.push_back(make_address_v4(t));
  return out;
}

TEST(OrderIpv4ForLink, KeepsUsableAddressesHomeNetworkFirstAtMostFour) {
  struct Case {
    std::vector<std::string> listed;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {{"10.0.0.2", "192.168.0.7", "172.16.1.1", "192.168.5.5", "10.0.0.9"},
       {"192.168.0.7", "192.168.5.5", "10.0.0.2", "172.16.1.1"}},
      {{"127.0.0.1", "169.254.3.4", "127.1.2.3"}, {}},
      {{"169.253.0.1", "168.254.0.1", "192.169.0.1"},
       {"169.253.0.1", "168.254.0.1", "192.169.0.1"}},
      // Two adjacent interfaces with one address: written once.
      {{"10.0.0.5", "10.0.0.5", "192.168.1.20"}, {"192.168.1.20", "10.0.0.5"}},
      // Equal addresses that the sort brings together collapse too; apart they stay.
      {{"192.168.1.2", "10.0.0.1", "192.168.1.2"}, {"192.168.1.2", "10.0.0.1"}},
      {{"10.0.0.1", "10.0.0.2", "10.0.0.1"}, {"10.0.0.1", "10.0.0.2", "10.0.0.1"}},
  };
  // The input list is printed because the rows carry no names.
  for (const Case& c : cases) {
    EXPECT_EQ(order_ipv4_for_link(v4s(c.listed)), v4s(c.offered))
        << ::testing::PrintToString(c.listed);
  }
}

TEST(PercentEncode, KeepsUnreservedBytesAndEscapesTheRestInUpperCase) {
  EXPECT_EQ(percent_encode("Computer42"), "Computer42");
  EXPECT_EQ(percent_encode("a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(percent_encode("Living Room"), "Living%20Room");
  // Query delimiters and "%" are escaped, so a name can neither end the `n` value nor start a new
  // key.
  EXPECT_EQ(percent_encode("&=+/%"), "%26%3D%2B%2F%25");
  // Each byte of a multi-byte UTF-8 character is escaped on its own, in upper-case hex.
  EXPECT_EQ(percent_encode("J\xC3\xBCrgen"), "J%C3%BCrgen");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(AddLinkText, FillsTheTemplate) {
  EXPECT_EQ(add_link_text("abc", 47821, v4s({"192.168.1.20", "10.0.0.5"}), "Living Room"),
            "parcelwick://add?id=abc&p=47821&h=192.168.1.20,10.0.0.5&n=Living%20Room");
  // With no addresses the `h` key is still written, empty.
  EXPECT_EQ(add_link_text("abc", 47821, {}, "Computer"),
            "parcelwick://add?id=abc&p=47821&h=&n=Computer");
}

TEST(ParseAddLink, ReadsWhatAddLinkTextWrites) {
  // The name holds a space and "&". Once encoded it does not split the query, and parse_add_link
  // ignores `n`, so the expected AddLink has no name.
  std::string link = add_link_text("mfrggzdfmztwq2lknnwg23tpoa", 47821,
                                   v4s({"192.168.1.20", "10.0.0.5"}), "Living Room & more");
  Result<AddLink> parsed = parse_add_link(link);
  ASSERT_TRUE(parsed.ok()) << parsed.status().to_string();
  EXPECT_EQ(*parsed, (AddLink{"mfrggzdfmztwq2lknnwg23tpoa",
                              47821,
                              {make_address("192.168.1.20"), make_address("10.0.0.5")}}));
}

TEST(ParseAddLink, TakesOnlyWellFormedPieces) {
  struct Case {
    std::string link;
    AddLink expected;
  };
  // These links parse: non-IP pieces of `h` are skipped, escapes in values are decoded before use,
  // a leading zero in the port is accepted, and a repeated key keeps its last value.
  const Case cases[] = {
      {"parcelwick://add?id=x&p=1&h=10.0.0.5,not-an-ip,fe80::1",
       {"x", 1, {make_address("10.0.0.5"), make_address("fe80::1")}}},
      {"parcelwick://add?id=x&p=65535&h=%31%30.0.0.5", {"x", 65535, {make_address("10.0.0.5")}}},
      // "+" decodes to a space before the port is read; an escaped plus sign is the sign.
      {"parcelwick://add?id=x&p=%2B47821&h=10.0.0.5", {"x", 47821, {make_address("10.0.0.5")}}},
      {"parcelwick://add?id=x&p=047821&h=10.0.0.5", {"x", 47821, {make_address("10.0.0.5")}}},
      {"parcelwick://add?id=a&id=b&p=1&h=10.0.0.5", {"b", 1, {make_address("10.0.0.5")}}},
      // Pieces without "=" or with a broken escape are ignored, the key taken literally.
      {"parcelwick://add?&&junk&id=x&id=%zz&p=1&h=1.2.3.4&h=%&n=%C3",
       {"x", 1, {make_address("1.2.3.4")}}},
      // Repetitions stay; a piece with blanks around it is not an address.
      {"parcelwick://add?id=x&p=1&h=1.2.3.4,%201.2.3.5,1.2.3.4",
       {"x", 1, {make_address("1.2.3.4"), make_address("1.2.3.4")}}},
      {"parcelwick://add?id=x=y&p=1&h=1.2.3.4", {"x=y", 1, {make_address("1.2.3.4")}}},
  };
  for (const Case& c : cases) {
    Result<AddLink> parsed = parse_add_link(c.link);
    ASSERT_TRUE(parsed.ok()) << c.link << ": " << parsed.status().to_string();
    EXPECT_EQ(*parsed, c.expected) << c.link;
  }
}

TEST(ParseAddLink, RefusesMalformedLinksWithTheFirstMissingPart) {
  struct Case {
    std::string link;
    std::string error;
  };
  // Each link meets every check after the one it fails, so the message names the first missing
  // part. Keys are matched without decoding, so an escaped key is not `id`. A literal "+" in the
  // port decodes to a space and is refused. An IPv6 address with a scope and a dotted address with
  // a leading zero are not accepted as addresses.
  const Case cases[] = {
      {"", "not a Parcelwick link"},
      {"parcelwick://add", "not a Parcelwick link"},
      {"PARCELWICK://add?id=x&p=1&h=1.2.3.4", "not a Parcelwick link"},
      {" parcelwick://add?id=x&p=1&h=1.2.3.4", "not a Parcelwick link"},
      {"parcelwick://ad?id=x&p=1&h=1.2.3.4", "not a Parcelwick link"},
      {"parcelwick://add?", "the link has no device id"},
      {"parcelwick://add?p=1&h=1.2.3.4", "the link has no device id"},
      {"parcelwick://add?id=&p=1&h=1.2.3.4", "the link has no device id"},
      {"parcelwick://add?%69d=x&p=1&h=1.2.3.4", "the link has no device id"},
      {"parcelwick://add?id=%zz&p=1&h=1.2.3.4", "the link has no device id"},
      {"parcelwick://add?id=x&h=1.2.3.4", "the link has no port"},
      {"parcelwick://add?id=x&p=&h=1.2.3.4", "the link has no port"},
      {"parcelwick://add?id=x&p=0&h=1.2.3.4", "the link has no port"},
      {"parcelwick://add?id=x&p=-1&h=1.2.3.4", "the link has no port"},
      {"parcelwick://add?id=x&p=65536&h=1.2.3.4", "the link has no port"},
      {"parcelwick://add?id=x&p=99999999999999999999&h=1.2.3.4", "the link has no port"},
      {"parcelwick://add?id=x&p=+47821&h=1.2.3.4", "the link has no port"},
      {"parcelwick://add?id=x&p=%2B&h=1.2.3.4", "the link has no port"},
      {"parcelwick://add?id=x&p=4782%31x&h=1.2.3.4", "the link has no port"},
      {"parcelwick://add?id=x&p=1", "the link has no addresses"},
      {"parcelwick://add?id=x&p=1&h=", "the link has no addresses"},
      {"parcelwick://add?id=x&p=1&h=host.local,1.2.3.4.5,fe80::1%25eth0,01.2.3.4",
       "the link has no addresses"},
  };
  // ASSERT_FALSE stops the test at the first link that wrongly parses, so the error of a failed
  // result is only read after that check.
  for (const Case& c : cases) {
    Result<AddLink> parsed = parse_add_link(c.link);
    ASSERT_FALSE(parsed.ok()) << c.link;
    EXPECT_EQ(parsed.status().to_string(), c.error) << c.link;
  }
}

// The port must be non-zero, showing the engine's node really listens. The expected link is
// rebuilt from this same listing, so the test does not depend on which interfaces the machine has.
TEST(BuildAddLink, CarriesTheNodesIdPortAddressesAndCurrentName) {
  testing::TestEngines t;
  testing::TestEngine& a = t.add("alpha");
  // The name is written straight into the store; build_add_link must pick it up through
  // config_snapshot.
  a.node->store.lock()->config.display_name = "Ann's PC";

  std::vector<address_v4> listed;
  Result<std::vector<platform::InterfaceAddress>> interfaces = platform::ipv4_interfaces();
  ASSERT_TRUE(interfaces.ok());
  for (const platform::InterfaceAddress& i : *interfaces) listed.emplace_back(i.address);

  ASSERT_NE(a.node->tcp_port, 0);
  EXPECT_EQ(build_add_link(*a.node),
            add_link_text(a.id(), a.node->tcp_port, order_ipv4_for_link(listed), "Ann's PC"));
  // The apostrophe and the space in the name must appear escaped in the link.
  EXPECT_NE(build_add_link(*a.node).find("&n=Ann%27s%20PC"), std::string::npos);
}

}  // namespace
}  // namespace vq::node
