/*
 * Walks a list of versions in ascending order and compares each neighbouring pair in both
 * directions. It also checks that build metadata does not affect equality, and that each malformed
 * text fails with exactly the refusal message.
 */
#include "service/update/version_order.h"

#include <gtest/gtest.h>

namespace vq::update {
namespace {

// A text that fails to parse records a test failure and yields the default 0.0.0, so the later
// comparisons still run.
Version v(std::string_view text) {
  Result<Version> parsed = parse_version(text);
  EXPECT_TRUE(parsed.ok()) << parsed.status().to_string();
  return parsed.ok() ? *parsed : Version{};
}

TEST(VersionOrder, FollowsSemanticVersioning) {
  // Each is below the next.
  const char* ascending[] = {"1.0.0-alpha",
                             "1.0.0-alpha.1",
                             "1.0.0-alpha.beta",
                             "1.0.0-beta",
                             "1.0.0-beta.2",
                             "1.0.0-beta.11",
                             "1.0.0-rc.1",
                             "1.0.0",
                             "1.0.1",
                             "1.9.0",
                             "1.10.0",
                             "2.0.0-alpha.8",
                             "2.0.0-alpha.9",
                             "2.0.0-alpha.10",
                             "2.0.0",
                             "18446744073709551615.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  // parse_version drops the "+build.5" suffix, so these two compare equal.
  EXPECT_EQ(v("2.0.0-alpha.8"), v("2.0.0-alpha.8+build.5"));
  EXPECT_EQ(v("1.0.0-x.7.z.92"), v("1.0.0-x.7.z.92"));
}

TEST(VersionOrder, TextsThatAreNotVersionsAreRefused) {
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3-a..b", "1.2.3-01", "1.2.3+",
        "1.2.3-a_b", "v1.2.3", " 1.2.3", "1.2.3 ", "18446744073709551616.0.0", "1.2.-3"}) {
    // The whole status text is compared, so a refusal with any other message fails too.
    EXPECT_EQ(parse_version(bad).status().to_string(), std::string(bad) + " is not a version")
        << bad;
  }
}

}  // namespace
}  // namespace vq::update
