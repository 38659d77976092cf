/*
 * Table-driven checks that terminal_safe passes ordinary and multi-byte text through and replaces
 * each unsafe or ill-formed sequence one for one, and that both pads measure width in characters
 * rather than bytes.
 */
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::cli {
namespace {

TEST(TerminalSafe, ReplacesEveryControl) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The NUL case is built with an explicit length of 4, because the literal alone would stop
  // before the NUL and the case would test nothing.
  const Case cases[] = {
      {"Ann's phone", "Ann's phone"},
      {"caf\xC3\xA9 \xF0\x9F\x93\x8C", "caf\xC3\xA9 \xF0\x9F\x93\x8C"},  // é and the pushpin
      {"\x1b]0;owned\x07", "\xEF\xBF\xBD]0;owned\xEF\xBF\xBD"},          // window title
      {"\x1b[2J", "\xEF\xBF\xBD[2J"},
      {"a\r\nb\tc",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c"},
      {std::string("nul\0", 4), "nul\xEF\xBF\xBD"},
      {"del\x7f", "del\xEF\xBF\xBD"},
      {"csi\xC2\x9B"
       "31m",
       "csi\xEF\xBF\xBD"
       "31m"},                                                           // U+009B, the one-byte CSI
      {"\xC2\x80\xC2\x9F\xC2\xA0", "\xEF\xBF\xBD\xEF\xBF\xBD\xC2\xA0"},  // C1 ends at U+009F
      {"raw\x9b"
       "31m",
       "raw\xEF\xBF\xBD"
       "31m"},  // a lone C1 byte is ill-formed UTF-8
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"evil\xE2\x80\xAEtxt.exe", "evil\xEF\xBF\xBDtxt.exe"},  // right-to-left override
  };
  // The input is streamed after a mismatch so the failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(terminal_safe(c.in), c.out) << c.in;
}

TEST(Pad, CountsCharactersNotBytes) {
  EXPECT_EQ(pad_right("ab", 4), "ab  ");
  // Two bytes but one character, so two spaces bring it to width 3.
  EXPECT_EQ(pad_right("\xC3\xA9", 3), "\xC3\xA9  ");
  EXPECT_EQ(pad_right("toolong", 3), "toolong");
  EXPECT_EQ(pad_left("7", 3), "  7");
  EXPECT_EQ(pad_left("100", 3), "100");
  EXPECT_EQ(pad_left("1000", 3), "1000");
}

}  // namespace
}  // namespace vq::cli
