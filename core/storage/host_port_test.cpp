/*
 * Table test of parse_host_port with default port 1. It covers trimming, leading zeros, the port
 * limits, empty parts and colons left in the host.
 */
#include "core/storage/host_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vq::storage {
namespace {

struct HostPortCase {
  std::string text;
  std::optional<HostPort> expected;
};

TEST(ParseHostPort, ReadsHostAndOptionalPort) {
  const HostPortCase cases[] = {
      {"pc.lan", HostPort{"pc.lan", 1}},
      {"  10.0.0.2:80\t", HostPort{"10.0.0.2", 80}},
      {"pc :80", HostPort{"pc ", 80}},
      {"pc:65535", HostPort{"pc", 65535}},
      {"pc:00080", HostPort{"pc", 80}},
      {"pc:", std::nullopt},
      {":80", std::nullopt},
      {"pc:0", std::nullopt},
      {"pc:65536", std::nullopt},
      {"pc:123456", std::nullopt},
      {"pc:http", std::nullopt},
      {"fe80::1", std::nullopt},
      {"[::1]:80", std::nullopt},
      {"a:b:80", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const HostPortCase& c : cases) EXPECT_EQ(parse_host_port(c.text, 1), c.expected) << c.text;
  // With no port written, the default 0 reaches the range check and is refused.
  EXPECT_EQ(parse_host_port("pc", 0), std::nullopt);
}

}  // namespace
}  // namespace vq::storage
