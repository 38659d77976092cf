/*
 * Exercises the file helpers against a fresh TestDir per test, checking contents, modes, error
 * kinds and exact error text. put() writes files in binary mode and mode_of() reads permission
 * bits, so tests set up and inspect state without going through the helpers under test.
 */
#include "core/platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "core/platform/test_dir.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  return st.st_mode & 07777;
}

TEST(ReplaceFile, WritesPrivateFileAndReplacesTheOld) {
  TestDir dir;
  fs::path target = dir / "state.json";
  fs::path temp = dir / "state.tmp-1";
  put(target, "old");
  put(temp, "left over from a crash, readable by all");
  ::chmod(temp.c_str(), 0644);
  ASSERT_TRUE(replace_file(target, temp, "new").ok());
  EXPECT_EQ(*read_file(target, 100), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(entry_exists(temp));
}

TEST(ReplaceFile, FailedRenameKeepsTheTargetAndTheTemp) {
  TestDir dir;
  fs::path target = dir / "config.json";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);  // a folder cannot be replaced by a file
  fs::path temp = dir / "config.tmp-1";
  Status st = replace_file(target, temp, "x");
  ASSERT_FALSE(st.ok());
  // Renaming a file over a folder fails with EISDIR, so the target stays a folder and the written
  // temp is left behind.
  EXPECT_EQ(st.os_error(), EISDIR);
  EXPECT_EQ(st.text(), "could not rename " + temp.native() + " to " + target.native());
  EXPECT_EQ(*read_file(temp, 100), "x");
}

TEST(ReadFile, ReportsMissingAndOversizedFiles) {
  TestDir dir;
  Result<std::string> missing = read_file(dir / "nope", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().kind(), ErrorKind::kNotFound);
  EXPECT_EQ(missing.status().to_string(),
            "could not open " + (dir / "nope").native() + ": No such file or directory");

  put(dir / "big", "0123456789");
  // Ten bytes fit a limit of ten; a limit of nine trips the size check in read_to_end().
  EXPECT_TRUE(read_file(dir / "big", 10).ok());
  Result<std::string> big = read_file(dir / "big", 9);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.status().kind(), ErrorKind::kInvalidData);
}

TEST(ReadFileTail, ReadsAtMostTheLastBytes) {
  TestDir dir;
  put(dir / "log", "0123456789");
  Result<FileTail> whole = read_file_tail(dir / "log", 10);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->start, 0u);
  EXPECT_EQ(whole->bytes, "0123456789");
  Result<FileTail> tail = read_file_tail(dir / "log", 4);
  ASSERT_TRUE(tail.ok());
  // With max_bytes 4 the read starts at 10 - 4 = 6.
  EXPECT_EQ(tail->start, 6u);
  EXPECT_EQ(tail->bytes, "6789");
  EXPECT_FALSE(read_file_tail(dir / "nope", 4).ok());
}

TEST(CreateDirectories, MakesParentsAndRefusesFiles) {
  TestDir dir;
  fs::path deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_directories(deep, 0700).ok());
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_TRUE(create_directories(deep, 0700).ok());
  // The trailing slash yields an empty last path part, which create_directories() must skip.
  ASSERT_TRUE(create_directories(dir / "x/", 0700).ok());

  put(dir / "file", "");
  Status st = create_directories(dir / "file", 0700);
  EXPECT_EQ(st.os_error(), ENOTDIR);
  // The walk meets dir/file, which mkdir refuses with EEXIST; stat then shows it is no folder.
  EXPECT_EQ(create_directories(dir / "file" / "sub", 0700).os_error(), ENOTDIR);
}

TEST(EntryExists, DoesNotFollowLinks) {
  TestDir dir;
  EXPECT_FALSE(entry_exists(dir / "none"));
  // The link target does not exist, so only a check that does not follow links sees the entry.
  ASSERT_EQ(::symlink("/nonexistent/target", (dir / "dangling").c_str()), 0);
  EXPECT_TRUE(entry_exists(dir / "dangling"));
  EXPECT_TRUE(entry_exists(dir.path()));
}

TEST(ListDirectory, ListsNamesButNotDots) {
  TestDir dir;
  put(dir / "a.jsonl", "");
  put(dir / "b", "");
  Result<std::vector<std::string>> names = list_directory(dir.path());
  ASSERT_TRUE(names.ok());
  // readdir gives no fixed order, so the names are sorted before comparing.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a.jsonl", "b"}));
  EXPECT_FALSE(list_directory(dir / "none").ok());
}

TEST(OpenFile, DescriptorsAreCloseOnExec) {
  TestDir dir;
  Result<Fd> fd = open_file(dir / "f", O_WRONLY | O_CREAT);
  ASSERT_TRUE(fd.ok());
  EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(FreeSpace, AnswersForAnExistingFolder) {
  TestDir dir;
  EXPECT_TRUE(free_space(dir.path()).ok());
  EXPECT_EQ(free_space(dir / "none").status().kind(), ErrorKind::kNotFound);
}

TEST(PathText, ReplacesInvalidBytes) {
  EXPECT_EQ(path_text(fs::path("/tmp/caf\xC3\xA9")), "/tmp/caf\xC3\xA9");
  // 0xFF can never start a UTF-8 sequence and becomes the three-byte encoding of U+FFFD.
  EXPECT_EQ(path_text(fs::path("/tmp/\xFF")), "/tmp/\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vq::platform
