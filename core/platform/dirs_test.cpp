/*
 * Tests the directory lookups by setting environment variables per case and comparing exact path
 * text. default_data_dir() and user_dir_from() are checked through tables of inputs;
 * download_dir() and host_name() against a temporary home folder and the running system.
 */
#include "core/platform/dirs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "core/platform/files.h"
#include "core/platform/scoped_env.h"
#include "core/platform/test_dir.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

struct DataDirCase {
  const char* parcelwick_dir;
  const char* xdg_data_home;
  const char* home;
  std::string expected;
};

TEST(DefaultDataDir, FollowsTheEnvironment) {
  // Traced: an empty PARCELWICK_DIR counts as unset, and the relative XDG_DATA_HOME "relative" is
  // ignored, so that case reaches HOME/.local/share/Parcelwick/v2.
  const DataDirCase cases[] = {
      {"/srv/pw", "/data", "/home/ann", "/srv/pw"},
      {"rel/dir ", "/data", "/home/ann", "rel/dir "},  // as given: no trimming, no "v2"
      {"", "/data", "/home/ann", "/data/Parcelwick/v2"},
      {nullptr, "/data", "/home/ann", "/data/Parcelwick/v2"},
      {nullptr, "relative", "/home/ann", "/home/ann/.local/share/Parcelwick/v2"},
      {nullptr, "", "/home/ann", "/home/ann/.local/share/Parcelwick/v2"},
  };
  for (const DataDirCase& c : cases) {
    // The three ScopedEnv values are declared inside the loop body, so each case sets its own
    // three variables; nullptr stands for an unset variable, as the failure message prints.
    ScopedEnv dir("PARCELWICK_DIR", c.parcelwick_dir);
    ScopedEnv data("XDG_DATA_HOME", c.xdg_data_home);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(default_data_dir().native(), c.expected)
        << (c.parcelwick_dir ? c.parcelwick_dir : "(unset)");
  }
}

struct UserDirCase {
  std::string text;
  std::optional<std::string> expected;
};

TEST(UserDirFrom, ReadsTheLastAbsoluteValue) {
  // Every case reads with home "/home/ann"; the escaped quotes in the third case survive as plain
  // quotes, and in the fifth the relative later line leaves "/a".
  const UserDirCase cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/ann/Downloads"},
      {"# XDG_DOWNLOAD_DIR=\"/commented\"\n  XDG_DOWNLOAD_DIR=\"/srv/dl\"", "/srv/dl"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Eigene \\\"Dateien\\\"\"\n", "/home/ann/Eigene \"Dateien\""},
      {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"/b\"\n", "/b"},
      {"XDG_DOWNLOAD_DIR=\"/a\"\nXDG_DOWNLOAD_DIR=\"relative\"\n", "/a"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/ann"},
      {"XDG_DOWNLOAD_DIR=\"$HOMEX/x\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/unterminated\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"/other\"\nXDG_MUSIC_DIR=\"/music\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const UserDirCase& c : cases) {
    EXPECT_EQ(user_dir_from(c.text, "XDG_DOWNLOAD_DIR", "/home/ann"), c.expected) << c.text;
  }
}

TEST(DownloadDir, UsesUserDirsElseDownloads) {
  TestDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  // With XDG_CONFIG_HOME unset, config_home() uses HOME/.config, which the test creates only after
  // the first check.
  ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(download_dir(), dir / "Downloads");
  fs::create_directory(dir / ".config");
  std::ofstream(dir / ".config" / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n";
  // The file's "$HOME" expands to the test folder, not to the real home.
  EXPECT_EQ(download_dir(), dir / "Telechargements");
}

TEST(HostName, IsNotEmpty) {
  Result<std::string> name = host_name();
  ASSERT_TRUE(name.ok());
  EXPECT_FALSE(name->empty());
}

}  // namespace
}  // namespace vq::platform
