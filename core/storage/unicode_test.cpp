#include "core/storage/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::storage {
namespace {

TEST(Unicode, TrimsWhiteSpaceByTheUnicodeProperty) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b \t\n", "a b"},
      {"\xC2\xA0pc\xE3\x80\x80", "pc"},      // no-break space, ideographic space
      {"\xE2\x80\x8Bpc", "\xE2\x80\x8Bpc"},  // zero-width space is not White_Space
      {" \xFF ", "\xFF"},
      {"   ", ""},
      {"", ""},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(trim_white_space(text), trimmed) << text;
    EXPECT_EQ(is_blank(text), trimmed.empty()) << text;
  }
}

TEST(Unicode, NormalFormsAndLowerCase) {
  EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(nfkd("\xC3\xA9"), "e\xCC\x81");
  EXPECT_EQ(nfkd("\xEF\xAC\x81"), "fi");  // the ligature decomposes by compatibility
  EXPECT_EQ(nfc(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(nfc("\xFF"), "\xEF\xBF\xBD");
  EXPECT_EQ(to_lower("PC \xC3\x9C \xCE\xA3"), "pc \xC3\xBC \xCF\x83");
  // Only A to Z: other letters, and bytes that are not UTF-8, stay as they are.
  EXPECT_EQ(ascii_lower("Chunked \xC3\x9C @[Z\xFF"), "chunked \xC3\x9C @[z\xFF");
}

TEST(Unicode, CountsCharactersNotBytes) {
  std::string text = "a\xC3\xA9\xE6\x97\xA5";  // a, é, 日
  EXPECT_EQ(char_count(text), 3u);
  EXPECT_EQ(prefix_bytes(text, 2), 3u);
  EXPECT_EQ(prefix_bytes(text, 9), text.size());
  EXPECT_EQ(code_points(text), U"a\u00E9\u65E5");
}

}  // namespace
}  // namespace vq::storage
