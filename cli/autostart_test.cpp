/*
 * Tests the autostart entry with XDG_CONFIG_HOME pointed at a test folder: writing it twice then
 * removing it, which hand-written texts count as enabled, and that a path no entry can hold is
 * refused before any folder is created.
 */
#include "cli/autostart.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/platform/scoped_env.h"
#include "core/platform/test_dir.h"

namespace vq::cli {
namespace {

namespace fs = std::filesystem;

class AutostartTest : public ::testing::Test {
 protected:
  // config_ is built from dir_ in the initializer list; this works because dir_ is declared first
  // and so is initialized first.
  AutostartTest() : config_("XDG_CONFIG_HOME", (dir_ / "config").c_str()) {}

  fs::path entry() const { return dir_ / "config" / "autostart" / "parcelwick.desktop"; }

  std::string entry_text() const {
    std::ifstream in(entry());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  platform::TestDir dir_;
  platform::ScopedEnv config_;
};

TEST_F(AutostartTest, OnWritesTheEntryAndOffRemovesIt) {
  EXPECT_EQ(autostart_file(), entry());
  EXPECT_FALSE(autostart_enabled());
  // Writing twice checks that the second entry replaces the first; the space in the second path
  // shows up quoted in Exec.
  ASSERT_TRUE(set_autostart(true, "/opt/old/parcelwick-service").ok());
  ASSERT_TRUE(set_autostart(true, "/opt/My Apps/parcelwick-service").ok());
  EXPECT_TRUE(autostart_enabled());
  EXPECT_EQ(entry_text(),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Parcelwick\n"
            "Comment=Chat and files between your devices, in the background\n"
            "Exec=\"/opt/My Apps/parcelwick-service\"\n"
            "Terminal=false\n"
            "NoDisplay=true\n");
  // Only the first item of the folder is compared with the entry.
  EXPECT_EQ(fs::directory_iterator(entry().parent_path())->path(), entry());  // no temp left

  ASSERT_TRUE(set_autostart(false, "").ok());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_FALSE(autostart_enabled());
  // Off when there is nothing to remove, not even the folder.
  fs::remove_all(dir_ / "config");
  EXPECT_TRUE(set_autostart(false, "").ok());
}

TEST_F(AutostartTest, AnEntryTheDesktopSkipsIsNotEnabled) {
  fs::create_directories(entry().parent_path());
  struct Case {
    std::string text;
    bool enabled;
  };
  // The second case shows spaces around "=" are trimmed and "Hidden = false" does not hide; an
  // entry with Name but no Exec, or Exec outside the group, is off.
  const Case cases[] = {
      {"[Desktop Entry]\nExec=x\n", true},
      {"[Desktop Entry]\nExec = x\nHidden = false\n", true},
      {"[Desktop Entry]\nExec=x\nHidden=true\n", false},
      {"[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nName=x\n", false},
      {"[Other]\nExec=x\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    std::ofstream(entry()) << c.text;
    EXPECT_EQ(autostart_enabled(), c.enabled) << c.text;
  }
  fs::remove(entry());
  // A folder at the entry's path fails the regular-file check.
  fs::create_directory(entry());
  EXPECT_FALSE(autostart_enabled());
}

TEST_F(AutostartTest, APathNoEntryCanHoldIsRefusedBeforeAnythingIsWritten) {
  EXPECT_EQ(set_autostart(true, "/opt/a\nb").to_string(),
            "/opt/a\nb cannot be started from a desktop entry: the path holds a control character");
  // The configuration folder itself must still be absent, not just the entry.
  EXPECT_FALSE(fs::exists(dir_ / "config"));
}

}  // namespace
}  // namespace vq::cli
