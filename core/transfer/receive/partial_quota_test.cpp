#include "core/transfer/receive/partial_quota.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "core/platform/test_dir.h"
#include "core/transfer/receive/partial_folder.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

const std::string kPeer = "mfrggzdfmztwq2lkmfrggzdfmz";
const std::string kOther = "nbswy3dpnbswy3dpnbswy3dpnb";

class PartialQuota : public ::testing::Test {
 protected:
  // A partial folder of `peer` for `tid` whose meta.json holds `meta` bytes and whose
  // done.log holds `log`; each made later than the one before.
  void make(const std::string& peer, const std::string& tid, std::size_t meta, std::size_t log) {
    fs::path folder = partial_folder_path(dir_.path(), peer, tid);
    fs::create_directories(folder);
    std::ofstream(folder / "meta.json") << std::string(meta, 'm');
    std::ofstream(folder / "done.log") << std::string(log, '\n');
    fs::last_write_time(folder / "meta.json", stamp_ += std::chrono::seconds(1));
  }
  std::string name(const std::string& peer, const std::string& tid) {
    return partial_folder_path(dir_.path(), peer, tid).filename().native();
  }
  bool has(const std::string& peer, const std::string& tid) {
    return fs::exists(partial_folder_path(dir_.path(), peer, tid));
  }

  platform::TestDir dir_;
  fs::file_time_type stamp_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

// The records of every device share one quota: fresh ids make no room of their own.
TEST_F(PartialQuota, TheOldestRecordsOfAnyDeviceGoUntilTheNewOneFits) {
  make(kPeer, "oldest", 300, 0);
  make(kOther, "running", 300, 0);
  make(kOther, "middle", 200, 100);
  make(kPeer, "newest", 300, 0);
  // 1,200 held; 350 more needs 550 of room in 1,000: the oldest two not running go.
  EXPECT_TRUE(make_room_for_record(dir_.path(), 350, {name(kOther, "running")}, 1'000));
  EXPECT_FALSE(has(kPeer, "oldest"));
  EXPECT_TRUE(has(kOther, "running"));
  EXPECT_FALSE(has(kOther, "middle"));
  EXPECT_TRUE(has(kPeer, "newest"));

  // What is running cannot make room: the record does not fit, and nothing more goes.
  EXPECT_FALSE(make_room_for_record(dir_.path(), 800,
                                    {name(kOther, "running"), name(kPeer, "newest")}, 1'000));
  EXPECT_TRUE(has(kPeer, "newest"));
  EXPECT_TRUE(make_room_for_record(dir_.path(), 100, {}, 1'000));
}

TEST(PartialFolder, HoldsReceivedDataOnlyWithBytesInAPartFileOrDoneLog) {
  platform::TestDir dir;
  fs::path folder = dir.path() / "t";
  fs::create_directories(folder);
  std::ofstream(folder / "meta.json") << "{}";
  std::ofstream(folder / "0.part");
  std::ofstream(folder / "done.log");
  EXPECT_FALSE(holds_received_data(folder));
  std::ofstream(folder / "1.part") << "x";
  EXPECT_TRUE(holds_received_data(folder));
  fs::remove(folder / "1.part");
  std::ofstream(folder / "done.log") << "0\n";
  EXPECT_TRUE(holds_received_data(folder));
}

}  // namespace
}  // namespace vq::transfer
