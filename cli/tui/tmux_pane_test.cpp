// The end-to-end harness tells a program that gives its terminal back from one that does not.
#include "cli/tui/tmux_pane.h"

#include <gtest/gtest.h>

#include "core/platform/test_dir.h"

namespace vq::tui::testing {
namespace {

// The pane runs with exactly this environment, so the shell finds its tools through this PATH
// alone.
const std::vector<std::string> kEnv = {"PATH=/usr/bin:/bin", "HOME=/nonexistent"};

TEST(TmuxPane, SeesATerminalLeftAsItWas) {
  platform::TestDir dir;
  // The script exits with 3, so wait_exit must give that code and not 128 + a signal. "hello" is
  // still readable after the end because the pane stays alive.
  TmuxPane pane(dir.path(), kEnv, "/bin/sh", {"-c", "printf 'hello\\n'; exit 3"}, 40, 10);
  EXPECT_EQ(pane.wait_exit(), 3);
  EXPECT_NE(pane.screen().find("hello"), std::string::npos);
  EXPECT_TRUE(pane.terminal_restored());
}

TEST(TmuxPane, SeesEachModeLeftBehind) {
  struct Case {
    const char* script;
    const char* left;
  };
  // Each script changes one thing and exits 0: either a private mode it sets and never resets, or
  // input modes changed by stty. terminal_restored must fail for each of them.
  const Case cases[] = {
      {"printf '\\033[?1049h'", "alternate screen"},
      {"printf '\\033[?2004h'", "bracketed paste"},
      {"printf '\\033[?2026h'", "synchronized update"},
      {"printf '\\033[?25l'", "hidden cursor"},
      {"stty raw -echo", "raw mode"},
  };
  for (const Case& c : cases) {
    // A new folder and pane for each case, so no case sees the modes another left.
    platform::TestDir dir;
    TmuxPane pane(dir.path(), kEnv, "/bin/sh", {"-c", c.script}, 40, 10);
    EXPECT_EQ(pane.wait_exit(), 0) << c.left;
    EXPECT_FALSE(pane.terminal_restored()) << c.left;
  }
}

}  // namespace
}  // namespace vq::tui::testing
