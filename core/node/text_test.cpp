/*
 * Table tests for the text helpers: each case pairs an input with the exact expected result, and
 * the input streamed after each check names the failing case.
 */
#include "core/node/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vq::node {
namespace {

TEST(FormatSize, Table) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // Traced cases: 102399 / 1024 is just below 100, so it keeps one decimal and rounds to "100.0".
  // 1048575 / 1024 is just below 1024, and being under 1 MB it shows as "1024 KB". UINT64_MAX /
  // 2^40 is just below 2^24, which rounds to 16777216 TB.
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

TEST(PercentDecode, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // Hex digits of either case decode, as in "%ac" and "%2b". Decoded bytes that do not form valid
  // UTF-8 make the whole result nothing, even when every escape is well formed.
  const Case cases[] = {
      {"", ""},
      {"a+b%20c", "a b c"},
      {"%E2%82%ac", "\xE2\x82\xAC"},
      {"%2B", "+"},
      {"%2b%2B", "++"},
      {"100%", std::nullopt},
      {"1%4", std::nullopt},
      {"%zz", std::nullopt},
      {"%C3", std::nullopt},        // a lone lead byte
      {"%ED%A0%80", std::nullopt},  // a surrogate
      {"%C0%AF", std::nullopt},     // an overlong slash
      {"plain/text~", "plain/text~"},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(QueryValues, Table) {
  using Values = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* query;
    Values values;
  };
  // "flag" has no "=" and is skipped, while "=x" is kept under an empty key. Only the first "="
  // splits a piece, so "a=b=c" gives the value "b=c".
  const Case cases[] = {
      {"", {}},
      {"name=a.txt&size=3", {{"name", "a.txt"}, {"size", "3"}}},
      {"name=a&name=b", {{"name", "b"}}},
      {"name=a&name=%zz", {{"name", "a"}}},  // the later piece does not decode
      {"flag&=x&k=", {{"", "x"}, {"k", ""}}},
      {"%6Eame=x&a=b=c", {{"%6Eame", "x"}, {"a", "b=c"}}},  // keys are not decoded
      {"n=a+b%2Bc", {{"n", "a b+c"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(query_values(c.query), c.values) << c.query;
}

TEST(IsValidId, Table) {
  EXPECT_FALSE(is_valid_id(""));
  // 33 bytes is one past the 32-byte limit; the 32-byte name below confirms the upper bound is
  // allowed.
  EXPECT_FALSE(is_valid_id(std::string(33, 'a')));
  EXPECT_FALSE(is_valid_id("-"));
  EXPECT_FALSE(is_valid_id("a b"));
  EXPECT_FALSE(is_valid_id("caf\xC3\xA9"));
  EXPECT_TRUE(is_valid_id("Desk_top_42_abcdefghijklmnopqrst"));
  EXPECT_EQ(std::string("Desk_top_42_abcdefghijklmnopqrst").size(), 32u);
}

}  // namespace
}  // namespace vq::node
