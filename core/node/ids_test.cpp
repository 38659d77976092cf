/*
 * Checks the shape and uniqueness of new ids, and that the clock reads a current time.
 */
#include "core/node/ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vq::node {
namespace {

TEST(NewId, IsRandomVersionFour) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    std::string id = new_id();
    ASSERT_EQ(id.size(), 32u);
    for (char c : id) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    EXPECT_EQ(id[12], '4') << id;
    // The top bits of byte 8 are 10, so hex digit 16 is 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(NowMs, IsAfterTheYear2020) { EXPECT_GT(now_ms(), 1577836800000); }

}  // namespace
}  // namespace vq::node
