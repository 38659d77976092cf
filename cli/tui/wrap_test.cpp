#include "cli/tui/wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::tui {
namespace {

std::vector<std::string> wrap(std::string_view text, int width) {
  std::vector<std::string_view> lines;
  wrap_text(text, width, lines);
  return {lines.begin(), lines.end()};
}

TEST(WrapText, BreaksBetweenWordsAndInsideWordsTooLong) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", 10, {""}},
      {"hello world", 11, {"hello world"}},
      {"hello world", 10, {"hello", "world"}},
      {"ab cd", 5, {"ab cd"}},
      {"ab cde", 5, {"ab", "cde"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"x abcdefghij", 4, {"x", "abcd", "efgh", "ij"}},
      {"a  b", 10, {"a  b"}},
      {"aaaa  bbbb", 4, {"aaaa", "bbbb"}},  // the spaces at the break are dropped
      {"  hi", 10, {"hi"}},
      {"hi  ", 10, {"hi  "}},
      {"a\n", 10, {"a", ""}},
      {"a\n\nb", 10, {"a", "", "b"}},
      {"one two\nthree", 4, {"one", "two", "thre", "e"}},
      {"\xE4\xB8\x96\xE7\x95\x8C\xE4\xB8\x96\xE7\x95\x8C",
       5,
       {"\xE4\xB8\x96\xE7\x95\x8C", "\xE4\xB8\x96\xE7\x95\x8C"}},
      {"e\xCC\x81"
       "e\xCC\x81"
       "e\xCC\x81",
       2,
       {"e\xCC\x81"
        "e\xCC\x81",
        "e\xCC\x81"}},
      {"ab\tcd", 3, {"ab\t", "cd"}},  // a control is drawn as U+FFFD, one column
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wrap(c.text, c.width), c.want)
        << ::testing::PrintToString(c.text) << " at " << c.width;
  }
}

TEST(WrapText, LinesAreViewsIntoTheText) {
  const std::string text = "first second";
  std::vector<std::string_view> lines;
  wrap_text(text, 6, lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].data(), text.data() + 6);
}

}  // namespace
}  // namespace vq::tui
