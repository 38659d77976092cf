#include "core/platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::platform {
namespace {

struct Utf8Case {
  std::string bytes;
  std::string lossy;
};

TEST(Utf8, ReplacesEachMaximalIllFormedSubsequence) {
  const std::string r = "\xEF\xBF\xBD";
  const Utf8Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC0\xAF", r + r},                  // overlong: both bytes invalid on their own
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", r},                      // truncated: one replacement for the prefix
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},
      {"\x80\x80", r + r},  // stray continuation bytes
  };
  for (const Utf8Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.lossy == c.bytes) << c.bytes;
  }
}

}  // namespace
}  // namespace vq::platform
