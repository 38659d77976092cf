/*
 * Checks both directions of the TXT conversion: map entries become sorted "key=value" strings
 * within key and length limits, and a record's strings become properties by DNS-SD's rules on
 * case, repeats and missing values.
 */
#include "core/discovery/txt_properties.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vq::discovery {
namespace {

TEST(TxtProperties, MapBecomesOneStringPerKey) {
  Result<TxtData> txt = txt_from_map({{"id", "mz4q"}, {"dn", "Ann = PC"}, {"proto", "2"}});
  ASSERT_TRUE(txt.ok());
  EXPECT_EQ(txt->strings, (std::vector<std::string>{"dn=Ann = PC", "id=mz4q", "proto=2"}));

  EXPECT_EQ(txt_from_map({{"a=b", "c"}}).status().to_string(),
            "TXT property `a=b` is empty or holds =");
  EXPECT_EQ(txt_from_map({{"", "c"}}).status().to_string(), "TXT property `` is empty or holds =");
  // 2 + 1 + 253 = 256 bytes, one too many; the 252-byte value below makes exactly 255.
  EXPECT_EQ(txt_from_map({{"dn", std::string(253, 'x')}}).status().to_string(),
            "TXT property `dn` is longer than 255 bytes");
  EXPECT_TRUE(txt_from_map({{"dn", std::string(252, 'x')}}).ok());
}

TEST(TxtProperties, ReadsKeysByTheRulesOfDnsSd) {
  // Seven strings give four properties: "" and "=orphan" name no key, and "id=second" repeats "ID"
  // in another case.
  TxtData txt{{"ID=first", "", "=orphan", "flag", "id=second", "Dn=", "ver=a=b"}};
  TxtProperties p = properties_of(txt);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(find_property(p, "id"), "first");  // the first of a repeated key counts
  EXPECT_EQ(find_property(p, "FLAG"), "");     // present without a value
  EXPECT_EQ(find_property(p, "dn"), "");
  EXPECT_EQ(find_property(p, "ver"), "a=b");
  EXPECT_EQ(find_property(p, "orphan"), std::nullopt);
  EXPECT_EQ(find_property(p, "tech"), std::nullopt);
}

}  // namespace
}  // namespace vq::discovery
