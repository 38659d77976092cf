/*
 * Checks parse_decimal against a table of text, limit and expected result: a plus sign and leading
 * zeros, values at and one past UINT64_MAX and 65535, and texts with signs, a hex prefix, spaces
 * or a non-ASCII digit.
 */
#include "core/base/decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace vq {
namespace {

TEST(ParseDecimal, Table) {
  struct Case {
    std::string text;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", UINT64_MAX, 0},
      {"+12", UINT64_MAX, 12},
      {"007", UINT64_MAX, 7},
      {"18446744073709551615", UINT64_MAX, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, std::nullopt},
      {"99999999999999999999", UINT64_MAX, std::nullopt},
      {"65535", 65535, 65535},
      {"65536", 65535, std::nullopt},
      {"0000065535", 65535, 65535},
      {"", UINT64_MAX, std::nullopt},
      {"+", UINT64_MAX, std::nullopt},
      {"++1", UINT64_MAX, std::nullopt},
      {"-1", UINT64_MAX, std::nullopt},
      {"0x10", UINT64_MAX, std::nullopt},
      {" 1", UINT64_MAX, std::nullopt},
      {"1 ", UINT64_MAX, std::nullopt},
      {"\xD9\xA1", UINT64_MAX, std::nullopt},  // an Arabic-Indic one
  };
  // Streaming the text names the failing row.
  for (const Case& c : cases) EXPECT_EQ(parse_decimal(c.text, c.max), c.value) << c.text;
}

}  // namespace
}  // namespace vq
