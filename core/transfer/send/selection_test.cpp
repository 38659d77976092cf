/*
 * Drives build_send_selection on real files through select, which always passes the same ids. The
 * tests check one file, a mix of relative folders and files, an empty folder, a folder reached
 * through a link, and the error each bad selection gives.
 */
#include "core/transfer/send/selection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/platform/test_dir.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

using platform::write_test_file;

Result<OutgoingJob> select(std::vector<std::string> paths) {
  return build_send_selection("tid1", "peer1", "Ann", std::move(paths));
}

// Folds the result to "ok" or the error text, so a table of cases can compare plain strings.
std::string error_of(std::vector<std::string> paths) {
  Result<OutgoingJob> job = select(std::move(paths));
  return job.ok() ? "ok" : job.status().to_string();
}

TEST(BuildSendSelection, OneFile) {
  platform::TestDir dir;
  write_test_file(dir / "report.pdf", "12345");
  Result<OutgoingJob> job = select({(dir / "report.pdf").native()});
  ASSERT_TRUE(job.ok()) << job.status().to_string();
  EXPECT_EQ(job->tid, "tid1");
  EXPECT_EQ(job->peer_id, "peer1");
  EXPECT_EQ(job->peer_name, "Ann");
  // A single file's label is just its name.
  EXPECT_EQ(job->label, "report.pdf");
  EXPECT_EQ(job->tops,
            (std::vector<ScannedTop>{{"report.pdf", false, (dir / "report.pdf").native()}}));
  EXPECT_EQ(job->files,
            (std::vector<ScannedFile>{{"report.pdf", (dir / "report.pdf").native(), 5}}));
  EXPECT_TRUE(job->dirs.empty());
  // The total comes from "12345", which is 5 bytes.
  EXPECT_EQ(job->total, 5u);
  // Only checks that `created` was set to a large millisecond clock value rather than left at
  // zero.
  EXPECT_GT(job->created, 1'600'000'000'000);
}

TEST(BuildSendSelection, FoldersAndFilesTogether) {
  platform::TestDir dir;
  fs::create_directories(dir / "Photos" / "raw");
  fs::create_directories(dir / "Empty");
  write_test_file(dir / "Photos" / "b.jpg", "bb");
  write_test_file(dir / "Photos" / "a.jpg", "a");
  write_test_file(dir / "Photos" / "raw" / "x.cr2", "xxxx");
  write_test_file(dir / "Notes.txt", "n");
  fs::create_directories(dir / "other");
  write_test_file(dir / "other" / "notes.txt", "nn");
  // Relative and with a trailing separator, as a user may type it.
  fs::path was = fs::current_path();
  // The relative paths resolve against the current folder, so the test moves into `dir`.
  fs::current_path(dir.path());
  Result<OutgoingJob> job = select({"Photos/", "./Empty", "Notes.txt", "other/../other/notes.txt"});
  // Restored before any ASSERT, because a failing ASSERT returns and would leave the process in
  // `dir`.
  fs::current_path(was);
  ASSERT_TRUE(job.ok()) << job.status().to_string();
  std::vector<std::string> rels;
  for (const ScannedFile& f : job->files) rels.push_back(f.rel);
  // Tops keep the order they were given, and each folder's files follow in name order. "Notes.txt"
  // and "notes.txt" differ in case, so they do not clash.
  EXPECT_EQ(rels, (std::vector<std::string>{"Photos/a.jpg", "Photos/b.jpg", "Photos/raw/x.cr2",
                                            "Notes.txt", "notes.txt"}));
  // Only folders add to `dirs`. "./Empty" normalises to "Empty".
  EXPECT_EQ(job->dirs, (std::vector<std::string>{"Photos", "Photos/raw", "Empty"}));
  ASSERT_EQ(job->tops.size(), 4u);
  EXPECT_EQ(job->tops[0], (ScannedTop{"Photos", true, (dir / "Photos").native()}));
  // "other/../other/notes.txt" is normalised as text to other/notes.txt.
  EXPECT_EQ(job->tops[3].abs, (dir / "other" / "notes.txt").native());
  // The sizes add up as 1+2+4+1+2 = 10.
  EXPECT_EQ(job->total, 10u);
  EXPECT_EQ(job->label, "4 items (5 files)");
}

TEST(BuildSendSelection, EmptyFolderAndTopLevelLink) {
  platform::TestDir dir;
  fs::create_directories(dir / "Empty");
  fs::create_directories(dir / "real");
  write_test_file(dir / "real" / "f", "f");
  fs::create_directory_symlink(dir / "real", dir / "alias");

  Result<OutgoingJob> empty = select({(dir / "Empty").native()});
  ASSERT_TRUE(empty.ok());
  // An empty folder is still one top, with 0 files.
  EXPECT_EQ(empty->label, "Empty (0 files)");
  EXPECT_EQ(empty->dirs, std::vector<std::string>{"Empty"});
  EXPECT_EQ(empty->total, 0u);

  Result<OutgoingJob> linked = select({(dir / "alias").native()});
  ASSERT_TRUE(linked.ok());
  // The link is followed, but the top and its `rel` prefix take the link's name, not its target's.
  EXPECT_EQ(linked->label, "alias (1 file)");
  ASSERT_EQ(linked->files.size(), 1u);
  EXPECT_EQ(linked->files[0].rel, "alias/f");
}

TEST(BuildSendSelection, FailsWithTheFirstProblem) {
  platform::TestDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  write_test_file(dir / "a" / "notes.txt", "1");
  write_test_file(dir / "b" / "notes.txt", "2");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  std::string a = (dir / "a" / "notes.txt").native();
  std::string b = (dir / "b" / "notes.txt").native();
  const struct {
    std::vector<std::string> paths;
    std::string error;
  } cases[] = {
      {{}, "nothing to send"},
      {{""}, ": cannot make an empty path absolute"},
      {{a, ""}, ": cannot make an empty path absolute"},
      {{"no/such/thing"}, "not found: no/such/thing"},
      {{"/"}, "cannot send: /"},
      {{a, b}, "two items in the selection share the name \"notes.txt\""},
      {{(dir / "pipe").native()}, "not a regular file or folder: " + (dir / "pipe").native()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.paths), c.error);
  }
}

}  // namespace
}  // namespace vq::transfer
