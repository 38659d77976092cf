/*
 * Tests the partial-folder helpers: folder naming, done.log parsing and its append-and-read round
 * trip, meta.json round trip and rejection, and removing the root only when empty. Each test that
 * touches disk uses its own TestDir.
 */
#include "core/transfer/receive/partial_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/platform/files.h"
#include "core/platform/test_dir.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  // Binary mode writes the bytes as given, with no newline translation.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PartialFolderPath, NamesTheFolderBySenderAndTransfer) {
  // The 26-character id is cut to its first 16 characters; the tid keeps its own '-'.
  EXPECT_EQ(partial_folder_path("/home/ann/Downloads", "mfrggzdfmztwq2lknnwg23tpoa", "t-1"),
            fs::path("/home/ann/Downloads/.parcelwick-partial/mfrggzdfmztwq2lk-t-1"));
  EXPECT_EQ(part_file_name(17), "17.part");
}

TEST(ParseDoneLog, TakesDecimalIndicesAndIgnoresTheRest) {
  // "-1" and 4294967296, one past the u32 maximum, are skipped, and the repeated 4 counts once.
  EXPECT_EQ(parse_done_log(" 3 \n+4\nx\n-1\n\n4294967296\n4\n"), (DoneSet{3, 4}));
  EXPECT_EQ(parse_done_log("0\r\n2\r\n4294967295"), (DoneSet{0, 2, 4294967295U}));
  // "007" is read as 7; "+", "1 2", "0x1" and "1.0" are skipped.
  EXPECT_EQ(parse_done_log("+\n1 2\n0x1\n1.0\n007\n"), (DoneSet{7}));
  EXPECT_EQ(parse_done_log(""), DoneSet{});
}

TEST(DoneLog, AppendsAndReadsBack) {
  platform::TestDir dir;
  EXPECT_EQ(read_done_log(dir.path()), DoneSet{});
  const std::uint32_t first[] = {5};
  const std::uint32_t then[] = {1, 5};
  ASSERT_TRUE(append_done_log(dir.path(), first).ok());
  ASSERT_TRUE(append_done_log(dir.path(), then).ok());
  // Both appends land in order and the repeated 5 stays on disk; only the set drops it.
  EXPECT_EQ(*platform::read_file(dir / "done.log", 100), "5\n1\n5\n");
  EXPECT_EQ(read_done_log(dir.path()), (DoneSet{1, 5}));
  // The 0xFF byte is not valid UTF-8, so even the good "1" line is dropped.
  write_text(dir / "done.log", "1\n\xFF\n");
  EXPECT_EQ(read_done_log(dir.path()), DoneSet{});
}

TEST(PartialMetaFile, WritesAndReadsBackAndIgnoresBadRecords) {
  platform::TestDir dir;
  EXPECT_FALSE(read_partial_meta(dir.path()));
  PartialMeta meta{"t", "s", {{"a", 1}}, {{"a", "b"}}, 42};
  ASSERT_TRUE(write_partial_meta(dir.path(), meta).ok());
  EXPECT_EQ(read_partial_meta(dir.path()), meta);
  // Only meta.json is left, so the temporary file was renamed into place.
  EXPECT_EQ(platform::list_directory(dir.path())->size(), 1U) << "the temporary file is gone";
  // A trailing "x" makes the text more than one JSON value.
  write_text(dir / "meta.json", partial_meta_text(meta) + "x");
  EXPECT_FALSE(read_partial_meta(dir.path()));
}

TEST(PartialRoot, IsRemovedOnlyWhenEmpty) {
  platform::TestDir dir;
  fs::path root = partial_root(dir.path());
  fs::create_directories(root / "a");
  remove_partial_root_if_empty(dir.path());
  EXPECT_TRUE(fs::exists(root));
  remove_partial_folder(root / "a");
  // A folder that does not exist is ignored without error.
  remove_partial_folder(root / "missing");
  remove_partial_root_if_empty(dir.path());
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace vq::transfer
