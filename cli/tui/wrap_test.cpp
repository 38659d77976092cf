/*
 * Checks wrap_text three ways: fixed cases with their expected lines, random texts against a plain
 * character-by-character rule, and a check that lines point into the text. The random texts run
 * through both the plain ASCII path and, rewritten in two-byte letters, the general cluster path.
 * Both paths must give the same lines.
 */
#include "cli/tui/wrap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vq::tui {
namespace {

// Copies the views into strings so that EXPECT_EQ compares and prints their contents.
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
  // Trace "  hi" at 10: the words are "", "" and "hi", and an empty line takes no space before a
  // word, so the leading spaces vanish. For "hi  ", each empty word fits after "hi" with its space
  // (2+1+0 ≤ 10), so the trailing spaces stay.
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

// The wrapping rule written out character by character, for texts of one-column characters.
std::vector<std::string> reference_wrap(const std::string& piece, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t space = piece.find(' ', pos);
    const std::string word =
        piece.substr(pos, space == std::string::npos ? std::string::npos : space - pos);
    // A word follows one space when it fits, else it starts a new line. Spaces are added only to a
    // non-empty line.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    } else if (!line.empty()) {
      line += ' ';
    }
    for (char c : word) {
      // A word wider than the line is cut where the line is full, one character at a time.
      if (line.size() + 1 > width) {
        lines.push_back(line);
        line.clear();
      }
      line += c;
    }
    if (space == std::string::npos) break;
    pos = space + 1;
  }
  // Every piece gives a last line, empty for an empty piece.
  lines.push_back(line);
  return lines;
}

TEST(WrapText, ASCIIAndOtherTextWrapAlike) {
  // A fixed seed makes a failing round repeat from run to run.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string plain;
    const int length = std::uniform_int_distribution<int>(0, 40)(random);
    // Three of the five picks are spaces, so runs of spaces, empty words and words longer than the
    // line all come up.
    for (int i = 0; i < length; ++i)
      plain += "ab   "[std::uniform_int_distribution<int>(0, 4)(random)];
    const int width = std::uniform_int_distribution<int>(4, 12)(random);
    const std::vector<std::string> want = reference_wrap(plain, static_cast<std::size_t>(width));
    EXPECT_EQ(wrap(plain, width), want) << "\"" << plain << "\" at " << width;
    // The same text in two-byte letters, one column each, takes the general path.
    std::string accented;
    // Each letter becomes two bytes but one column, so the lines must break at the same letters
    // while the text no longer counts as plain ASCII.
    for (char c : plain) accented += c == 'a' ? "\xC3\xA1" : c == 'b' ? "\xC3\xA9" : " ";
    std::vector<std::string> got = wrap(accented, width);
    for (std::string& line : got) {
      std::string back;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
          back += ' ';
        } else {
          // The second byte tells the two letters apart; stepping over it keeps i on the start of
          // a letter.
          back += line[i + 1] == '\xA1' ? 'a' : 'b';
          ++i;
        }
      }
      line = back;
    }
    EXPECT_EQ(got, want) << "\"" << plain << "\" accented at " << width;
  }
}

TEST(WrapText, LinesAreViewsIntoTheText) {
  const std::string text = "first second";
  std::vector<std::string_view> lines;
  wrap_text(text, 6, lines);
  ASSERT_EQ(lines.size(), 2u);
  // The break's space at offset 5 is dropped, so the second line starts at offset 6 of the text
  // itself, not of a copy.
  EXPECT_EQ(lines[1].data(), text.data() + 6);
}

}  // namespace
}  // namespace vq::tui
