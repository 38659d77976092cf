#include "core/transfer/receive/partial_quota.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/platform/test_dir.h"
#include "core/transfer/receive/partial_folder.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kQuotaBlock = kRecordBlockBytes;
// Twenty blocks: ten folders of one small record each; one address holds ten blocks at most.
constexpr std::uint64_t kQuota = 20 * kQuotaBlock;

const std::string kSaved = "mfrggzdfmztwq2lkmfrggzdfmz";    // the user acted towards it
const std::string kNewA = "nbswy3dpnbswy3dpnbswy3dpnb";     // new, met at kHostA
const std::string kNewB = "onxw2zjanbswy3dpnbswy3dpnb";     // new, met at kHostB
const std::string kNewC = "mzxw6ytboi2dkmzxw6ytboi2dk";     // new, met at kHostC
const std::string kNewD = "ojsxc5lfonzxi5ltmvzxg5dfon";     // new, met at kHostD
const std::string kUnknown = "gezdgnbvgy3tqojqgezdgnbvgy";  // not remembered
const std::string kHostA = "10.0.0.1";
const std::string kHostB = "10.0.0.2";
const std::string kHostC = "10.0.0.3";
const std::string kHostD = "10.0.0.4";

RecordSenders remembered() {
  RecordSenders senders;
  senders[std::string(sender_prefix(kSaved))] = {true, kHostA};
  senders[std::string(sender_prefix(kNewA))] = {false, kHostA};
  senders[std::string(sender_prefix(kNewB))] = {false, kHostB};
  senders[std::string(sender_prefix(kNewC))] = {false, kHostC};
  senders[std::string(sender_prefix(kNewD))] = {false, kHostD};
  return senders;
}

// A partial folder on disk: whose, its tid, the bytes of its meta.json and done.log (none when
// 0), and whether a receive runs in it.
struct Folder {
  std::string sender;
  std::string tid;
  std::size_t meta = 100;
  std::size_t log = 0;
  bool running = false;
};

// `n` folders of `sender`, each a small record, with tids "{prefix}1" to "{prefix}{n}".
std::vector<Folder> folders(const std::string& sender, const std::string& prefix, int n,
                            bool running = false) {
  std::vector<Folder> made;
  for (int i = 1; i <= n; ++i)
    made.push_back({sender, prefix + std::to_string(i), 100, 0, running});
  return made;
}

std::vector<Folder> operator+(std::vector<Folder> a, const std::vector<Folder>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class PartialQuota : public ::testing::Test {
 protected:
  // Makes `folder`, its meta.json later than any made before.
  void make(const Folder& folder) {
    fs::path path = partial_folder_path(root_, folder.sender, folder.tid);
    fs::create_directories(path);
    std::ofstream(path / "meta.json") << std::string(folder.meta, 'm');
    if (folder.log > 0) std::ofstream(path / "done.log") << std::string(folder.log, '\n');
    fs::last_write_time(path / "meta.json", stamp_ += std::chrono::seconds(1));
  }
  std::string name(const std::string& peer, const std::string& tid) const {
    return partial_folder_path(root_, peer, tid).filename().native();
  }
  // The folder a new record of kNewC goes into.
  fs::path fresh(const std::string& tid = "new") const {
    return partial_folder_path(root_, kNewC, tid);
  }
  bool has(const Folder& f) const {
    return fs::exists(partial_folder_path(root_, f.sender, f.tid));
  }

  platform::TestDir dir_;
  fs::path root_ = dir_.path();  // the download folder
  fs::file_time_type stamp_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

// Each case: the folders there (oldest first), a new device's record of `bytes` from `address`,
// and what comes of it.
TEST_F(PartialQuota, NewDevicesRecordsMakeRoomAmongThemselvesOnly) {
  struct Case {
    const char* what;
    std::vector<Folder> there;
    std::string address;
    std::uint64_t bytes;
    bool fits;
    std::vector<std::string> gone;  // tids
  };
  const Case cases[] = {
      {"a saved device's records neither count nor make room, however many",
       folders(kSaved, "s", 12) + folders(kNewB, "b", 1),
       kHostA,
       100,
       true,
       {}},
      {"beyond the quota the address holding the most gives way, though another's are older",
       folders(kNewB, "b", 3) + folders(kNewA, "a", 4),
       kHostC,
       6 * kQuotaBlock,
       true,
       {"a1"}},
      {"a flood from two addresses makes room out of itself, never out of a first contact's "
       "single record",
       folders(kNewA, "a", 1) + folders(kNewB, "b", 5) + folders(kNewC, "c", 2),
       kHostC,
       3 * kQuotaBlock + 1,
       true,
       {"b1"}},
      {"a flood from three addresses makes room out of itself, never out of a first contact's "
       "single record",
       folders(kNewA, "a", 1) + folders(kNewB, "b", 4) + folders(kNewC, "c", 3) +
           folders(kNewD, "d", 2),
       kHostD,
       100,
       true,
       {"b1"}},
      {"refused, with nothing gone, when every address holds as little as the asking one would",
       folders(kNewA, "a", 1) + folders(kNewB, "b", 3) + folders(kNewC, "c", 3) +
           folders(kNewD, "d", 3),
       kHostD,
       100,
       false,
       {}},
      {"one address's new devices hold half at most: their own oldest go first",
       folders(kNewB, "b", 1) + folders(kNewA, "a", 5),
       kHostA,
       100,
       true,
       {"a1"}},
      {"a record beyond an address's half is refused, and nothing goes",
       folders(kNewA, "a", 2),
       kHostA,
       10 * kQuotaBlock,
       false,
       {}},
      {"running receives neither go nor make room",
       folders(kNewB, "b", 9, true),
       kHostC,
       3 * kQuotaBlock,
       false,
       {}},
      {"a folder of a device nobody remembers is a new device's, of no address",
       folders(kUnknown, "u", 10),
       kHostA,
       100,
       true,
       {"u1"}},
      {"the folders of no known address give way together once they hold the most",
       folders(kNewA, "a", 1) + folders(kUnknown, "u", 5) + folders(kNewB, "b", 4),
       kHostC,
       100,
       true,
       {"u1"}},
      {"the browser uploads' folders stay and count nothing",
       std::vector<Folder>{{"web-", "upload", 100'000}} + folders(kNewB, "b", 10),
       kHostC,
       100,
       true,
       {"b1"}},
      {"a record counts the blocks it takes",
       std::vector<Folder>{{kNewB, "big", kQuotaBlock + 1}, {kNewB, "logged", 100, 2}} +
           folders(kNewB, "b", 5),
       kHostC,
       3 * kQuotaBlock + 1,
       true,
       {"big"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    root_ = dir_.path() / c.what;
    std::set<std::string> running{fresh().filename().native()};
    for (const Folder& f : c.there) {
      make(f);
      if (f.running) running.insert(name(f.sender, f.tid));
    }
    NewDeviceRecords records(kQuota);
    EXPECT_EQ(records.admit(fresh(), c.bytes, c.address, remembered(), running), c.fits);
    std::vector<std::string> gone;
    for (const Folder& f : c.there) {
      if (!has(f)) gone.push_back(f.tid);
    }
    EXPECT_EQ(gone, c.gone);
  }
}

// A record admitted from an address stays that address's while it lasts, also when its sender
// is forgotten or greets from elsewhere: one host cycling through keys takes no more than its
// half.
TEST_F(PartialQuota, ARecordCountsForTheAddressItWasAdmittedFrom) {
  make({kNewB, "b1"});
  NewDeviceRecords records(kQuota);
  std::vector<Folder> ours = folders(kNewA, "a", 6);
  for (const Folder& f : ours) {
    fs::path path = partial_folder_path(root_, f.sender, f.tid);
    ASSERT_TRUE(records.admit(path, 100, kHostA, {}, {path.filename().native()}));
    make(f);
  }
  EXPECT_FALSE(has(ours[0])) << "its own oldest made room within its half";
  for (std::size_t i = 1; i < ours.size(); ++i) EXPECT_TRUE(has(ours[i]));
  EXPECT_TRUE(has({kNewB, "b1"})) << "older, but of another address";
}

// Two records admitted at once count each other, before either is on disk.
TEST_F(PartialQuota, ARecordBeingWrittenCountsAlready) {
  NewDeviceRecords records(kQuota);
  fs::path first = fresh("first");
  fs::path second = partial_folder_path(root_, kNewB, "second");
  std::set<std::string> running{first.filename().native(), second.filename().native()};
  EXPECT_TRUE(records.admit(first, 8 * kQuotaBlock, kHostA, remembered(), running));
  EXPECT_TRUE(records.admit(second, 9 * kQuotaBlock, kHostB, remembered(), running));
  EXPECT_FALSE(records.admit(fresh("third"), 100, kHostC, remembered(), running));
  // Once the first has ended and left nothing, its room is free again.
  running.erase(first.filename().native());
  EXPECT_TRUE(records.admit(fresh("third"), 100, kHostC, remembered(), running));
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
