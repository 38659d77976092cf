/*
 * Drives finish_files and place_files directly, as one batch does, without the Settler or its
 * pool. The fixture's sync records each synced path relative to the test folder and, for a folder,
 * its sorted entries at that moment, so a test can see whether a rename came before or after a
 * sync. It can also fail the sync of one chosen path. The tests check the order of syncs, how each
 * kind of failure stops a batch, and where a file goes when its name is taken.
 */
#include "core/transfer/receive/settling.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/test_dir.h"
#include "core/transfer/receive/receive_test_support.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// Settles files into a download folder and notes each sync with what was where at that moment.
class SettlingTest : public ::testing::Test {
 protected:
  SettlingTest() {
    // The partial folder sits inside the download folder, so it appears among the download
    // folder's entries whenever that folder is synced.
    fs::create_directories(partial_);
    // Made ahead so that placing below L/sub needs no new folders.
    fs::create_directories(downloads_ / "L" / "sub");
  }

  // A part file `idx` holding `content`, bound for `rel`, whose sender gave `sha256` (by
  // default the digest of `content`).
  PendingFile part(std::uint32_t idx, const std::string& content, const fs::path& rel,
                   std::optional<std::string> sha256 = std::nullopt) {
    fs::path path = partial_ / (std::to_string(idx) + ".part");
    std::ofstream(path) << content;
    // Hashes `content` rather than the file, so the digest always matches unless the test passes
    // its own `sha256`.
    auto finish = [path, content]() -> Result<WrittenPart> {
      VQ_ASSIGN_OR_RETURN(platform::Fd fd, platform::open_file(path, O_RDWR));
      crypto::Sha256 hash;
      hash.update(bytes_of(content));
      return WrittenPart{std::move(fd), hash.finish()};
    };
    return PendingFile{idx,  finish, sha256.value_or(testing::sha256_hex(content)),
                       path, rel,    content.size()};
  }

  // Finishes `files`, then places them, as one batch does.
  SettledBatch settle(std::vector<PendingFile> files) {
    // The whole vector is one run, like a batch with a single lane.
    SyncedRun synced = finish_files(files, sync_);
    return place_files(downloads_, files, std::move(synced), durable_, sync_);
  }

  platform::TestDir dir_;
  fs::path downloads_ = dir_ / "Downloads";
  fs::path partial_ = downloads_ / ".parcelwick-partial" / "t1";
  std::set<fs::path> durable_;
  // Each sync: the path synced, and for a folder the entries it holds at that moment.
  std::vector<std::string> synced_;
  Status fail_at_;
  std::string fail_path_;
  SyncFn sync_ = [this](int fd, const fs::path& path) {
    // Yields lines such as "Downloads/L" that do not depend on where the test folder is.
    std::string line = path.lexically_relative(dir_.path()).native();
    if (fs::is_directory(path)) {
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(path)) {
        names.push_back(entry.path().filename().native());
      }
      std::sort(names.begin(), names.end());
      line += " [";
      for (const std::string& name : names) line += " " + name;
      line += " ]";
    }
    synced_.push_back(line);
    // The failing sync is still recorded, but nothing is fsynced for it.
    if (path == fail_path_) return fail_at_;
    return fsync_fd(fd, path);
  };
};

TEST_F(SettlingTest, SyncsFilesBeforeTheirRenamesAndTheirFoldersAfter) {
  std::vector<PendingFile> files;
  files.push_back(part(0, "a", "L/sub/a"));
  files.push_back(part(1, "b", "L/sub/b"));
  files.push_back(part(2, "t", "T.txt"));
  SettledBatch batch = settle(std::move(files));
  EXPECT_FALSE(batch.failure);
  EXPECT_EQ(batch.placed, (std::vector<std::pair<std::uint32_t, fs::path>>{
                              {0, "L/sub/a"}, {1, "L/sub/b"}, {2, "T.txt"}}));
  // Traced: the open folders are "" (for T.txt) and "L/sub". Walking up from "L/sub" adds "L" and
  // "" as folders above. "" was already synced, so only "L" is synced afterwards, once.
  EXPECT_EQ(synced_, (std::vector<std::string>{
                         "Downloads/.parcelwick-partial/t1/0.part",
                         "Downloads/.parcelwick-partial/t1/1.part",
                         "Downloads/.parcelwick-partial/t1/2.part",
                         "Downloads [ .parcelwick-partial L T.txt ]",
                         "Downloads/L/sub [ a b ]",
                         "Downloads/L [ sub ]",
                     }))
      << "the folders above a file's folder are synced once, after the folders that gained it";
  EXPECT_EQ(*platform::read_file(downloads_ / "L/sub/b", 10), "b");

  synced_.clear();
  std::vector<PendingFile> more;
  more.push_back(part(3, "c", "L/sub/c"));
  EXPECT_FALSE(settle(std::move(more)).failure);
  // "L/sub" is now in durable_, so the walk upward stops at once and no folder above is synced
  // again.
  EXPECT_EQ(synced_, (std::vector<std::string>{"Downloads/.parcelwick-partial/t1/3.part",
                                               "Downloads/L/sub [ a b c ]"}))
      << "a later batch syncs only the folder that gained an entry";
}

TEST_F(SettlingTest, PlacesTheFilesBeforeAFailureAndLeavesTheRest) {
  struct Case {
    const char* what;
    std::string fail_path;  // a sync that fails
    fs::path second_rel;
    SettleFailure::Kind kind;
    std::vector<std::uint32_t> placed;
  };
  // A file named F where a folder is needed makes placing "F/b" fail with kPlace.
  std::ofstream(downloads_ / "F") << "a file where a folder would go";
  const Case cases[] = {
      {"a file's digest does not match", "", "L/b", SettleFailure::Kind::kMismatch, {0}},
      {"a file's sync fails",
       (partial_ / "1.part").native(),
       "L/b",
       SettleFailure::Kind::kWrite,
       {0}},
      {"a file cannot be placed", "", "F/b", SettleFailure::Kind::kPlace, {0}},
      {"its folder's sync fails",
       (downloads_ / "L").native(),
       "L/b",
       SettleFailure::Kind::kWrite,
       {}},
  };
  for (const Case& c : cases) {
    // Each case starts with fresh part files and an empty durable_, so the folder syncs, including
    // that of L, run again.
    fs::remove_all(partial_);
    fs::create_directories(partial_);
    durable_.clear();
    fail_path_ = c.fail_path;
    fail_at_ = Status::error("disk on fire");
    std::vector<PendingFile> files;
    files.push_back(part(0, "a", "L/a"));
    // The mismatch case gives the digest of "B" for content "b", so only file 1 fails its check.
    files.push_back(part(1, "b", c.second_rel,
                         c.kind == SettleFailure::Kind::kMismatch
                             ? std::optional<std::string>(testing::sha256_hex("B"))
                             : std::nullopt));
    files.push_back(part(2, "c", "L/c"));
    SettledBatch batch = settle(std::move(files));
    std::vector<std::uint32_t> placed;
    for (const auto& [idx, rel] : batch.placed) placed.push_back(idx);
    EXPECT_EQ(placed, c.placed) << c.what;
    ASSERT_TRUE(batch.failure) << c.what;
    EXPECT_EQ(batch.failure->kind, c.kind) << c.what;
    // A failed file or placement stops at file 1. A failed folder sync is reported at the batch's
    // first file, 0, with nothing placed.
    EXPECT_EQ(batch.failure->idx,
              c.kind == SettleFailure::Kind::kPlace || !c.placed.empty() ? 1U : 0U)
        << c.what;
    if (!c.placed.empty()) {
      // File 2 was never reached, so its part file stays where it was.
      EXPECT_TRUE(fs::exists(partial_ / "2.part")) << c.what << ": files after the failure stay";
    }
    if (c.kind == SettleFailure::Kind::kMismatch) {
      EXPECT_FALSE(fs::exists(partial_ / "1.part")) << "a part that failed its digest is deleted";
    }
  }
}

TEST_F(SettlingTest, SavesATopLevelFileBesideOneThatTookItsName) {
  // The existing file must come through unchanged. The new one goes beside it under a "__" name
  // rather than over it.
  std::ofstream(downloads_ / "T.txt") << "someone else's";
  std::vector<PendingFile> files;
  files.push_back(part(0, "new", "T.txt"));
  SettledBatch batch = settle(std::move(files));
  EXPECT_EQ(batch.placed, (std::vector<std::pair<std::uint32_t, fs::path>>{{0, "T__2.txt"}}));
  EXPECT_EQ(*platform::read_file(downloads_ / "T.txt", 100), "someone else's");
  EXPECT_EQ(*platform::read_file(downloads_ / "T__2.txt", 100), "new");
}

}  // namespace
}  // namespace vq::transfer
