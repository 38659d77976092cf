/*
 * Tests absolute_path_arg from inside a fresh "work" folder of a test directory, so every relative
 * word resolves under a known root. One table checks the lexical clean-up, one case checks the
 * empty word, and one removes the current folder to show that then only relative words fail.
 */
#include "cli/absolute_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/platform/test_dir.h"

namespace vq::cli {
namespace {

// Runs in a folder of its own, whose path the expectations start with.
class AbsolutePathArg : public ::testing::Test {
 protected:
  // The old directory is saved before the change so TearDown can return to it; root_ is read back
  // from current_path after the change, the same call absolute_path_arg builds on.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::create_directory(dir_ / "work");
    std::filesystem::current_path(dir_ / "work");
    root_ = std::filesystem::current_path().parent_path().string();
  }
  // Restoring the directory keeps later tests from running inside this test's folder.
  void TearDown() override { std::filesystem::current_path(old_); }

  platform::TestDir dir_;
  std::filesystem::path old_;
  std::string root_;  // the test folder, as the system spells it
};

TEST_F(AbsolutePathArg, Table) {
  struct Case {
    std::string word;
    std::string path;
  };
  // Worked case: "photos//2024/../x" loses its doubled separator, "2024/.." cancels, giving root_
  // + "/work/photos/x"; ".." gives root_ itself, with no trailing separator.
  const Case cases[] = {
      {"a.txt", root_ + "/work/a.txt"},
      {"./photos/", root_ + "/work/photos"},
      {"photos//2024/../x", root_ + "/work/photos/x"},
      {"..", root_},
      {".", root_ + "/work"},
      {"../missing.bin", root_ + "/missing.bin"},
      {"/etc/../tmp/a b", "/tmp/a b"},
      {"/", "/"},
      {"name\xFF", root_ + "/work/name\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = absolute_path_arg(c.word);
    ASSERT_TRUE(r.ok()) << c.word;
    EXPECT_EQ(*r, c.path) << c.word;
  }
}

TEST_F(AbsolutePathArg, EmptyWordFails) {
  EXPECT_EQ(absolute_path_arg("").status().to_string(), "cannot make an empty path absolute");
}

// With "work" gone, reading the current directory fails, so the relative word fails while the
// absolute word never reads it.
TEST_F(AbsolutePathArg, RemovedCurrentFolderFailsOnlyForRelativeWords) {
  std::filesystem::remove(dir_ / "work");
  EXPECT_FALSE(absolute_path_arg("a.txt").ok());
  Result<std::string> r = absolute_path_arg("/tmp/a.txt");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "/tmp/a.txt");
}

}  // namespace
}  // namespace vq::cli
