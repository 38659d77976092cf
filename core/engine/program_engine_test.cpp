/*
 * Checks the discovery switch against unset, empty and assorted set values, and checks that
 * program_options ties beacon, broadcast and mDNS to its flag while the fixed fields stay as they
 * are.
 */
#include "core/engine/program_engine.h"

#include <gtest/gtest.h>

#include "core/platform/scoped_env.h"

namespace vq::engine {
namespace {

TEST(DiscoveryEnabled, OnlyUnsetEmptyOrZeroKeepItOn) {
  struct Case {
    const char* value;  // nullptr: unset
    bool on;
  };
  // The near misses of "0" (a leading or trailing space, "00") and words meaning no all turn
  // discovery off, which shows the compare is exact.
  const Case cases[] = {
      {nullptr, true}, {"", true},    {"0", true},   {"1", false},     {"00", false},
      {" 0", false},   {"0 ", false}, {"no", false}, {"false", false},
  };
  for (const Case& c : cases) {
    platform::ScopedEnv env("VQ_NO_DISCOVERY", c.value);
    EXPECT_EQ(discovery_enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
}

TEST(ProgramOptions, DiscoverySwitchesFollowTheFlag) {
  for (bool discovery : {false, true}) {
    node::NodeOptions o = program_options(std::nullopt, discovery);
    EXPECT_EQ(o.beacon, discovery);
    EXPECT_EQ(o.beacon_broadcast, discovery);
    EXPECT_EQ(o.mdns, discovery);
    EXPECT_EQ(o.os_name, "linux");
    EXPECT_TRUE(o.listen && o.lock && o.persist);
    EXPECT_FALSE(o.data_dir.has_value());
  }
}

}  // namespace
}  // namespace vq::engine
