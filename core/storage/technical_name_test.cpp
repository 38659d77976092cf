/*
 * Tests technical_name_from on fixed cases and checks that each result passes
 * is_valid_technical_name; it also tests the limits of validity.
 */
#include "core/storage/technical_name.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::storage {
namespace {

TEST(TechnicalNameFrom, KeepsAsciiLettersAndDigits) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xC3\x9C"
       "berraschung",
       "Uberraschung"},  // Ü loses its diaeresis, keeps its case
      {"ab -- 12", "ab_12"},
      {"office-pc", "office_pc"},
      {"__a__b__", "a_b"},
      {"\xEF\xAC\x81le \xEF\xBC\xA1", "file_A"},  // ligature and full-width letter
      {"\xE6\x97\xA5\xE6\x9C\xAC", "computer"},
      {"", "computer"},
      {"---", "computer"},
      {std::string(40, 'x'), std::string(32, 'x')},
      {std::string(31, 'a') + " b", std::string(31, 'a') + "_"},
      {"caf\xC3\xA9\xFF", "cafe"},
  };
  for (const auto& [text, name] : cases) {
    EXPECT_EQ(technical_name_from(text), name) << text;
    EXPECT_TRUE(is_valid_technical_name(technical_name_from(text))) << text;
  }
}

TEST(IsValidTechnicalName, AllowsOnlyShortAsciiWords) {
  EXPECT_TRUE(is_valid_technical_name("my_pc"));
  // Exactly 32 bytes is still valid.
  EXPECT_TRUE(is_valid_technical_name("A_" + std::string(30, '9')));
  EXPECT_FALSE(is_valid_technical_name(""));
  EXPECT_FALSE(is_valid_technical_name(std::string(33, 'a')));
  EXPECT_FALSE(is_valid_technical_name("my-pc"));
  EXPECT_FALSE(is_valid_technical_name(" my_pc"));
  // Non-ASCII bytes are refused even when they spell a letter.
  EXPECT_FALSE(is_valid_technical_name("caf\xC3\xA9"));
}

}  // namespace
}  // namespace vq::storage
