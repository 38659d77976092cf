/*
 * Checks the token's length and alphabet, the score of each kind of address and name, and how
 * page_urls filters, orders, deduplicates and formats. The cases trace the ranking rules through
 * concrete addresses.
 */
#include "core/web/addresses.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace vq::web {
namespace {

using platform::InterfaceAddress;
using platform::Ipv4Bytes;

TEST(RandomUrlToken, FiveCharactersOfTheAlphabet) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string token = random_url_token();
    ASSERT_EQ(token.size(), 5u);
    for (char c : token) {
      EXPECT_NE(kTokenAlphabet.find(c), std::string_view::npos) << token;
      EXPECT_EQ(std::string_view("ilo01").find(c), std::string_view::npos) << token;
    }
    seen.insert(token);
  }
  EXPECT_GT(seen.size(), 190u);  // 31^5 tokens: repeats among 200 are rare
}

TEST(RankInterfaceAddress, Table) {
  const std::optional<Ipv4Bytes> primary = Ipv4Bytes{192, 168, 1, 20};
  struct Case {
    std::string name;
    Ipv4Bytes address;
    std::optional<int> score;
  };
  const Case cases[] = {
      {"wlan0", {192, 168, 1, 20}, 125},
      {"eth0", {192, 168, 7, 1}, 25},
      {"eth0", {10, 0, 0, 5}, 20},
      {"eth0", {172, 16, 0, 1}, 20},
      {"eth0", {172, 31, 255, 1}, 20},
      {"eth0", {172, 32, 0, 1}, 0},
      {"eth0", {8, 8, 8, 8}, 0},
      {"Tailscale", {100, 101, 1, 2}, -80},
      {"eth0", {100, 64, 0, 1}, -30},
      {"eth0", {100, 128, 0, 1}, 0},
      {"vEthernet (WSL)", {172, 20, 0, 1}, -30},
      {"docker0", {172, 17, 0, 1}, -30},
      {"br-1a2b", {10, 1, 0, 1}, -30},
      {"tun0 vpn", {10, 8, 0, 1}, -30},  // the penalty counts once
      {"lo", {127, 0, 0, 1}, std::nullopt},
      {"eth0", {127, 1, 2, 3}, std::nullopt},
      {"eth0", {169, 254, 3, 4}, std::nullopt},
      {"eth0", {169, 253, 3, 4}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rank_interface_address(c.name, c.address, primary), c.score) << c.name;
  }
  // Without a primary the same address keeps only its private bonuses.
  EXPECT_EQ(rank_interface_address("wlan0", {192, 168, 1, 20}, std::nullopt), 25);
}

// Builds an interface address that is up; tests clear `up` to get one that is down.
InterfaceAddress up(std::string name, Ipv4Bytes address) {
  InterfaceAddress a;
  a.name = std::move(name);
  a.address = address;
  a.up = true;
  return a;
}

TEST(PageUrls, RankedDeduplicatedAndFormatted) {
  InterfaceAddress down = up("eth9", {192, 168, 50, 1});
  down.up = false;
  const std::vector<InterfaceAddress> interfaces = {
      up("lo", {127, 0, 0, 1}),
      up("tailscale0", {100, 101, 1, 2}),
      up("eth0", {10, 0, 0, 10}),
      up("eth1", {10, 0, 0, 9}),
      up("wlan0", {192, 168, 1, 20}),
      up("docker0", {192, 168, 1, 20}),  // the same address elsewhere, worse
      down,
      up("eth2", {169, 254, 1, 1}),
  };
  const std::optional<Ipv4Bytes> primary = Ipv4Bytes{192, 168, 1, 20};
  EXPECT_EQ(page_urls(8080, "k7mqz", interfaces, primary),
            (std::vector<std::string>{
                "http://192.168.1.20:8080/k7mqz",
                "http://10.0.0.9:8080/k7mqz",  // equal scores in address order
                "http://10.0.0.10:8080/k7mqz",
                "http://100.101.1.2:8080/k7mqz",
            }));
  // Port 80 leaves no ":80"; when only loopback and link-local addresses exist, the list is empty.
  EXPECT_EQ(page_urls(80, "k7mqz", {up("eth0", {10, 0, 0, 5})}, std::nullopt),
            std::vector<std::string>{"http://10.0.0.5/k7mqz"});
  EXPECT_TRUE(
      page_urls(80, "k7mqz", {up("lo", {127, 0, 0, 1}), up("eth0", {169, 254, 9, 9})}, std::nullopt)
          .empty());
}

}  // namespace
}  // namespace vq::web
