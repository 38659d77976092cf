/*
 * Checks cleanup_stale_partials on a temporary download directory. The fixture makes partial
 * folders with chosen meta.json text and sets their times to an hour before kNow, well before the
 * one-second start slack, so only their records decide their fate. Each test runs the clean-up and
 * checks which entries survive: the one-day boundary, extreme `created` values, malformed records,
 * a plain file, the emptied partial root, and a folder made after a real clock reading.
 */
#include "core/transfer/receive/stale_partials.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "core/platform/test_dir.h"
#include "core/transfer/receive/partial_folder.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'709'800'000'000;
// One day in milliseconds: 24 × 60 × 60 × 1000.
constexpr std::chrono::milliseconds kMaxAge{86'400'000};
constexpr std::int64_t kDay = kMaxAge.count();

class StalePartials : public ::testing::Test {
 protected:
  fs::path root() const { return partial_root(dir_.path()); }

  // A transfer folder whose meta.json holds `meta_text`, last changed an hour before kNow.
  fs::path folder(const std::string& name, const std::string& meta_text) {
    fs::path path = root() / name;
    fs::create_directories(path);
    if (!meta_text.empty()) std::ofstream(path / "meta.json") << meta_text;
    age(path);
    return path;
  }
  fs::path folder_created(const std::string& name, std::int64_t created) {
    return folder(name, partial_meta_text(PartialMeta{"t", "s", {}, {}, created}));
  }
  static void age(const fs::path& path) {
    // kNow minus 3,600,000 ms is far below kNow − 1,000, so the slack never spares these entries.
    // Both times are set in whole seconds, and a link itself would be changed, not its target.
    std::int64_t ms = kNow - 3'600'000;
    timespec times[2] = {{ms / 1000, 0}, {ms / 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  platform::TestDir dir_;
};

TEST_F(StalePartials, RemovesFoldersADayOldOrWithoutARecord) {
  // Here `created` equals kNow − kDay, and `created < now − max_age` is false, so the folder
  // stays. One millisecond older, as in the next line, and it goes.
  fs::path exactly_a_day = folder_created("a", kNow - kDay);
  fs::path older = folder_created("b", kNow - kDay - 1);
  fs::path future = folder_created("c", kNow + kDay * 365);
  // INT64_MIN is only ever compared with now − max_age, which never overflows, so it counts as
  // old.
  fs::path far_past = folder_created("d", INT64_MIN);
  fs::path no_meta = folder("web-x", "");
  fs::path no_created = folder("e", R"({"tid":"t","sender_id":"s","files":[],"tops":[]})");
  // Trailing text after a valid record makes the record unreadable, so `created` counts as 0.
  fs::path trailing = folder("f", partial_meta_text(PartialMeta{"t", "s", {}, {}, kNow}) + "{}");
  fs::path float_created =
      folder("g", R"({"tid":"t","sender_id":"s","files":[],"tops":[],"created":1.0})");
  // A plain file gives no folder time, so it is skipped before its record is read.
  std::ofstream(root() / "stray-file") << "x";
  age(root() / "stray-file");

  cleanup_stale_partials(dir_.path(), kNow, kMaxAge);

  EXPECT_TRUE(fs::exists(exactly_a_day));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(future));
  EXPECT_FALSE(fs::exists(far_past));
  EXPECT_FALSE(fs::exists(no_meta));
  EXPECT_FALSE(fs::exists(no_created));
  EXPECT_FALSE(fs::exists(trailing));
  EXPECT_FALSE(fs::exists(float_created));
  EXPECT_TRUE(fs::exists(root() / "stray-file")) << "a plain file cannot go as a folder";
}

TEST_F(StalePartials, RemovesTheEmptiedPartialFolderOnly) {
  folder_created("old", 0);
  cleanup_stale_partials(dir_.path(), kNow, kMaxAge);
  EXPECT_FALSE(fs::exists(root()));

  // With the root already gone, the listing fails and the call returns at once.
  cleanup_stale_partials(dir_.path(), kNow, kMaxAge);
  EXPECT_FALSE(fs::exists(root())) << "nothing is created";

  folder_created("old", 0);
  // The fresh folder keeps the root non-empty, so the root is not removed.
  fs::path fresh = folder_created("fresh", kNow - 1);
  cleanup_stale_partials(dir_.path(), kNow, kMaxAge);
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(root() / "old"));
}

TEST_F(StalePartials, SparesFoldersTheRunningEngineIsSettingUp) {
  // The "starting" folder gets its real time of creation, which is at or after engine_start −
  // 1,000, so it is spared without a record. "stale" was aged to an hour before kNow, which lies
  // before engine_start, so it goes.
  std::int64_t engine_start = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  fs::path stale = folder_created("stale", 0);
  // A receive of the started engine has made its folder but not yet its record.
  fs::path starting = root() / "mfrggzdfmztwq2lk-t";
  fs::create_directories(starting);
  cleanup_stale_partials(dir_.path(), engine_start, kMaxAge);
  EXPECT_TRUE(fs::exists(starting));
  EXPECT_FALSE(fs::exists(stale));
}

}  // namespace
}  // namespace vq::transfer
