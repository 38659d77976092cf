#include "cli/size_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vq::cli {
namespace {

TEST(FormatSize, Table) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: the tie goes to the even digit
      {1536, "1.5 KB"},
      {102399, "100.0 KB"},  // below 100 before rounding
      {102400, "100 KB"},
      {102912, "101 KB"},  // 100.5 rounds away from zero
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {std::uint64_t{1} << 50, "1024 TB"},
      {UINT64_MAX, "16777216 TB"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(FormatRate, AddsPerSecond) {
  EXPECT_EQ(format_rate(1536), "1.5 KB/s");
  EXPECT_EQ(format_rate(0), "0 B/s");
}

}  // namespace
}  // namespace vq::cli
