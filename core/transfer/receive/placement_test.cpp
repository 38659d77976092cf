/*
 * Tests placing files and making folders below a Downloads folder that sits beside an outside
 * folder in one test directory. Each check looks at what landed below Downloads, and at whether
 * anything reached into outside through a link. folders_ lives for the whole test, so placements
 * into one folder reuse the descriptor the first one opened.
 */
#include "core/transfer/receive/placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/test_dir.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

class PlacementTest : public ::testing::Test {
 protected:
  PlacementTest() {
    fs::create_directories(downloads_);
    fs::create_directories(outside_);
  }
  fs::path part(const std::string& content) {
    // The same 0.part is rewritten each call; placing moves it away, so each placement needs a
    // fresh call.
    fs::path path = dir_ / "0.part";
    std::ofstream(path) << content;
    return path;
  }
  std::string read(const fs::path& path) { return *platform::read_file(path, 1024); }

  platform::TestDir dir_;
  fs::path downloads_ = dir_ / "Downloads";
  fs::path outside_ = dir_ / "outside";
  OpenFolders folders_;
};

TEST_F(PlacementTest, MakesTheFoldersAndPlacesBesideAFileThere) {
  // Gives the path on success and the error text otherwise, so a failure shows in the mismatch
  // message.
  auto placed = [this](const std::string& content, const fs::path& rel) {
    Result<fs::path> at = place_file_below(part(content), downloads_, rel, folders_);
    return at.ok() ? at->native() : at.status().to_string();
  };
  EXPECT_EQ(placed("one", "L/a/b.txt"), "L/a/b.txt");
  // The name is taken, so the suffix goes before the extension. The third try finds b.txt and
  // b__2.txt taken (EEXIST) and lands at b__3.txt.
  EXPECT_EQ(placed("two", "L/a/b.txt"), "L/a/b__2.txt");
  EXPECT_EQ(placed("three", "L/a/b.txt"), "L/a/b__3.txt");
  EXPECT_EQ(read(downloads_ / "L/a/b.txt"), "one");
  EXPECT_EQ(read(downloads_ / "L/a/b__2.txt"), "two");
  EXPECT_EQ(read(downloads_ / "L/a/b__3.txt"), "three");
  EXPECT_EQ(placed("top", "T.txt"), "T.txt");
  EXPECT_EQ(read(downloads_ / "T.txt"), "top");
  EXPECT_TRUE(create_folders_below(downloads_, "L/empty/deeper").ok());
  EXPECT_TRUE(fs::is_directory(downloads_ / "L/empty/deeper"));
}

TEST_F(PlacementTest, NeverFollowsALinkOutOfTheDownloadFolder) {
  fs::create_directory_symlink(outside_, downloads_ / "L");
  fs::path from = part("payload");
  // L is a link, so entering it fails under O_NOFOLLOW before any move, and from stays put.
  EXPECT_FALSE(place_file_below(from, downloads_, "L/x.txt", folders_).ok());
  EXPECT_TRUE(fs::exists(from));
  EXPECT_FALSE(create_folders_below(downloads_, "L/sub").ok());
  EXPECT_TRUE(fs::is_empty(outside_));

  // A link standing where the file goes is left alone, not written through.
  std::ofstream(outside_ / "target") << "keep";
  fs::create_directories(downloads_ / "M");
  fs::create_symlink(outside_ / "target", downloads_ / "M/f.txt");
  // The link at f.txt counts as a taken name and is not followed, so the file goes to f__2.txt.
  Result<fs::path> placed = place_file_below(from, downloads_, "M/f.txt", folders_);
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(*placed, "M/f__2.txt");
  EXPECT_TRUE(fs::is_symlink(downloads_ / "M/f.txt"));
  EXPECT_EQ(read(downloads_ / "M/f__2.txt"), "payload");
  EXPECT_EQ(read(outside_ / "target"), "keep");
}

TEST_F(PlacementTest, MakesAFolderTreeOnceOverAndNeverThroughALink) {
  fs::create_directories(downloads_ / "L/old");
  // With the added "/", the keys sort as L/a-b/, L/a.b/, L/a.b/c/, L/a/, L/a/b/, L/a/b/c/d/,
  // L/old/x/, M/. This keeps L/a's subtree together, and the repeated L/a/b once.
  std::vector<fs::path> rels = {"L/a/b", "L/a.b/c", "L/a",   "L/a/b/c/d",
                                "L/a-b", "L/old/x", "L/a/b", "M"};
  ASSERT_TRUE(create_folder_tree(downloads_, rels).ok());
  std::vector<std::string> made;
  for (const auto& e : fs::recursive_directory_iterator(downloads_)) {
    EXPECT_TRUE(e.is_directory()) << e.path();
    made.push_back(fs::relative(e.path(), downloads_).native());
  }
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"L", "L/a", "L/a-b", "L/a.b", "L/a.b/c", "L/a/b",
                                            "L/a/b/c", "L/a/b/c/d", "L/old", "L/old/x", "M"}));

  fs::create_directory_symlink(outside_, downloads_ / "N");
  EXPECT_FALSE(create_folder_tree(downloads_, {"N/sub"}).ok());
  std::ofstream(downloads_ / "F") << "file";
  // F is a file, so entering it fails with ENOTDIR and its content stays.
  EXPECT_FALSE(create_folder_tree(downloads_, {"F/sub"}).ok());
  EXPECT_TRUE(fs::is_empty(outside_));
  EXPECT_EQ(read(downloads_ / "F"), "file");
}

TEST_F(PlacementTest, PlacesBesideAFolderAndNeverBelowAFile) {
  fs::create_directories(downloads_ / "L/a");
  // A folder at the name counts as taken; with no extension the suffix goes at the end.
  Result<fs::path> beside = place_file_below(part("y"), downloads_, "L/a", folders_);
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(*beside, "L/a__2");
  EXPECT_TRUE(fs::is_directory(downloads_ / "L/a"));
  fs::path from = part("x");
  std::ofstream(downloads_ / "F") << "file";
  EXPECT_FALSE(place_file_below(from, downloads_, "F/b", folders_).ok());
  EXPECT_EQ(read(downloads_ / "F"), "file");
}

}  // namespace
}  // namespace vq::transfer
