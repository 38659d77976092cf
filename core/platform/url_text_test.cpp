/*
 * Table tests of percent_decode and query_values. The cases cover escapes in both cases of hex
 * digit, '+' as a space, malformed escapes, ill-formed UTF-8, pieces without '=', repeated keys
 * and keys left undecoded.
 */
#include "core/platform/url_text.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace vq::platform {
namespace {

TEST(PercentDecode, Table) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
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
  // The input is streamed into the failure message, so a failure names the case that broke.
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(QueryValues, Table) {
  using Values = std::map<std::string, std::string, std::less<>>;
  struct Case {
    const char* query;
    Values values;
  };
  // In "flag&=x&k=", the piece without '=' is skipped, while an empty key and an empty value are
  // both kept.
  const Case cases[] = {
      {"", {}},
      {"name=a.txt&size=3", {{"name", "a.txt"}, {"size", "3"}}},
      {"name=a&name=b", {{"name", "b"}}},
      {"name=a&name=%zz", {{"name", "a"}}},  // the later piece does not decode
      {"flag&=x&k=", {{"", "x"}, {"k", ""}}},
      {"%6Eame=x&a=b=c", {{"%6Eame", "x"}, {"a", "b=c"}}},  // keys are not decoded
      {"n=a+b%2Bc", {{"n", "a b+c"}}},
  };
  // Maps compare whole, so an extra or missing key fails just as a wrong value does.
  for (const Case& c : cases) EXPECT_EQ(query_values(c.query), c.values) << c.query;
}

}  // namespace
}  // namespace vq::platform
