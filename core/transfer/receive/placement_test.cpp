#include "core/transfer/receive/placement.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

TEST_F(PlacementTest, MakesTheFoldersAndReplacesAFileThere) {
  ASSERT_TRUE(place_file_below(part("one"), downloads_, "L/a/b.txt", folders_).ok());
  EXPECT_EQ(read(downloads_ / "L/a/b.txt"), "one");
  ASSERT_TRUE(place_file_below(part("two"), downloads_, "L/a/b.txt", folders_).ok());
  EXPECT_EQ(read(downloads_ / "L/a/b.txt"), "two");
  ASSERT_TRUE(place_file_below(part("top"), downloads_, "T.txt", folders_).ok());
  EXPECT_EQ(read(downloads_ / "T.txt"), "top");
  EXPECT_TRUE(create_folders_below(downloads_, "L/empty/deeper").ok());
  EXPECT_TRUE(fs::is_directory(downloads_ / "L/empty/deeper"));
}

TEST_F(PlacementTest, NeverFollowsALinkOutOfTheDownloadFolder) {
  fs::create_directory_symlink(outside_, downloads_ / "L");
  fs::path from = part("payload");
  Status placed = place_file_below(from, downloads_, "L/x.txt", folders_);
  EXPECT_FALSE(placed.ok());
  EXPECT_TRUE(fs::exists(from));
  EXPECT_FALSE(create_folders_below(downloads_, "L/sub").ok());
  EXPECT_TRUE(fs::is_empty(outside_));

  // A link standing where the file goes is replaced, not written through.
  std::ofstream(outside_ / "target") << "keep";
  fs::create_directories(downloads_ / "M");
  fs::create_symlink(outside_ / "target", downloads_ / "M/f.txt");
  ASSERT_TRUE(place_file_below(from, downloads_, "M/f.txt", folders_).ok());
  EXPECT_FALSE(fs::is_symlink(downloads_ / "M/f.txt"));
  EXPECT_EQ(read(downloads_ / "M/f.txt"), "payload");
  EXPECT_EQ(read(outside_ / "target"), "keep");
}

TEST_F(PlacementTest, RefusesToPutAFileWhereAFolderIs) {
  fs::create_directories(downloads_ / "L/a");
  fs::path from = part("x");
  EXPECT_FALSE(place_file_below(from, downloads_, "L/a", folders_).ok());
  EXPECT_TRUE(fs::exists(from));
  std::ofstream(downloads_ / "F") << "file";
  EXPECT_FALSE(place_file_below(from, downloads_, "F/b", folders_).ok());
  EXPECT_EQ(read(downloads_ / "F"), "file");
}

}  // namespace
}  // namespace vq::transfer
