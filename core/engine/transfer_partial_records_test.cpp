// What a device left half-received stays while new devices come and go: their resume records
// share a room of their own, in which one address holds half at most, and beyond which room
// comes only from the address holding the most. So neither a saved device's half download nor
// a new device's one record at its address pays for a flood of fresh keys from a few addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/engine/transfer_world.h"
#include "core/node/tcp_relay.h"
#include "core/secure/test_peers.h"
#include "core/storage/ids.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/receive/receive_test_support.h"
#include "core/transfer/receive/receive_transfer.h"
#include "core/transfer/test_senders.h"

namespace vq::engine::testing {
namespace {

namespace fs = std::filesystem;
using State = api::TransferState;
using node::testing::TcpRelay;

// A new device's offer of this many empty files under long names leaves a record of two blocks
// of meta.json; with its folder and done.log it takes four blocks, 16 KiB. bravo's room for new
// devices' records holds eight of them, four from one address.
constexpr std::size_t kNewDeviceFiles = 60;
constexpr std::uint64_t kRoom = 128 * 1024;

void small_room(node::NodeOptions& o) { o.new_devices.partial_bytes = kRoom; }

class TransferPartialRecords : public ::testing::Test {
 protected:
  TransferPartialRecords()
      : w_(hold_retries, small_room), relay_(w_.engines.io(), w_.bravo.address()) {
    w_.make_file("big.bin", big_);
    w_.introduce(relay_.address().port());
  }

  // The user of bravo acts towards alpha: it is a saved device from now on.
  void pin_alpha() {
    api::PeerPatch pin;
    pin.pinned = true;
    EXPECT_TRUE(w_.ask(w_.bravo, api::Request::UpdatePeer{w_.alpha.id(), pin}).ok());
  }

  // alpha sends big.bin and is cut a million bytes into it; returns the transfer's id.
  std::string cut_part_way() {
    relay_.cut_next_after(1'000'000);
    std::string tid = w_.send({"big.bin"});
    auto interrupted = [](const api::TransferSnapshot& row) {
      return row.state == State::kInterrupted;
    };
    w_.run_until_row(w_.alpha, tid, interrupted);
    w_.run_until_row(w_.bravo, tid, interrupted);
    return tid;
  }
  // The bytes of big.bin bravo holds for the resume of `tid`; none once its folder is gone.
  std::uint64_t holding(const std::string& tid) const {
    std::error_code gone;
    std::uintmax_t size = fs::file_size(w_.partial_folder(tid) / "0.part", gone);
    return gone ? 0 : size;
  }
  // alpha's next attempt of `tid` ends the transfer, going on from the `held` bytes.
  void resumes_from(const std::string& tid, std::uint64_t held) {
    const std::size_t earlier = TransferWorld::rows(w_.bravo, tid).size();
    w_.introduce();
    w_.retry_now();
    w_.run_until_ended(tid);
    EXPECT_EQ(TransferWorld::rows(w_.alpha, tid).back().state, State::kDone);
    EXPECT_EQ(TransferWorld::rows(w_.bravo, tid).back().state, State::kDone);
    EXPECT_TRUE(same_tree(w_.alpha.dir / "big.bin", w_.downloads() / w_.received("big.bin")));
    std::vector<api::TransferSnapshot> resumed = TransferWorld::rows(w_.bravo, tid);
    auto active =
        std::find_if(resumed.begin() + static_cast<std::ptrdiff_t>(earlier), resumed.end(),
                     [](const auto& r) { return r.state == State::kActive; });
    ASSERT_NE(active, resumed.end());
    EXPECT_EQ(active->done_bytes, held) << "resumed from the bytes bravo held";
  }

  // A new device, the `n`th, offers many empty files from `from`, which bravo accepts by its
  // setting when their record finds room; the connection goes after the first file, leaving
  // the record for a resume. Returns whether the record was admitted; when it was not, bravo
  // refused the offer saying why.
  bool offers(std::size_t n, const std::string& from) {
    const crypto::KeyPair keys = secure::testing::key_pair(static_cast<std::uint8_t>(100 + n));
    new_devices_.resize(std::max(new_devices_.size(), n + 1));
    new_devices_[n] = storage::device_id_from_key(keys.public_key);
    std::string tid = "s" + std::to_string(n);
    std::optional<wire::Frame> answer =
        w_.engines.run(transfer::testing::offer_and_stop_after_first_file(
            w_.bravo.address(), from, keys,
            transfer::testing::many_empty_files(tid, kNewDeviceFiles)));
    if (!answer) {
      ADD_FAILURE() << tid << ": closed before an answer";
      return false;
    }
    if (const auto* refused = std::get_if<wire::Frame::Reject>(&answer->value)) {
      EXPECT_EQ(refused->reason, transfer::kNoRoomForNewDevices) << tid;
      w_.run_until_row(w_.bravo, tid, is_final);
      EXPECT_EQ(TransferWorld::rows(w_.bravo, tid).back().state, State::kRejected) << tid;
      return false;
    }
    EXPECT_TRUE(std::holds_alternative<wire::Frame::Accept>(answer->value)) << tid;
    w_.run_until_row(w_.bravo, tid,
                     [](const auto& row) { return row.state >= State::kInterrupted; });
    EXPECT_EQ(TransferWorld::rows(w_.bravo, tid).back().state, State::kInterrupted) << tid;
    return true;
  }
  // As offers, for a record that is to be admitted.
  void new_device(std::size_t n, const std::string& from) {
    ASSERT_TRUE(offers(n, from)) << "s" << n;
  }
  // Whether the record of the `n`th new device is still there.
  bool kept(std::size_t n) const {
    return fs::exists(
        transfer::partial_folder_path(w_.downloads(), new_devices_.at(n), "s" + std::to_string(n)) /
        "meta.json");
  }
  // What the records in bravo's partial folders take, as its room for new devices counts them.
  std::uint64_t records() const {
    std::uint64_t blocks = 0;
    for (const auto& e : fs::directory_iterator(transfer::partial_root(w_.downloads()))) {
      blocks += transfer::record_blocks(e.path());
    }
    return blocks;
  }
  // Which of the new devices from `first` to `last` kept their records.
  std::vector<std::size_t> kept_of(std::size_t first, std::size_t last) const {
    std::vector<std::size_t> found;
    for (std::size_t n = first; n <= last; ++n) {
      if (kept(n)) found.push_back(n);
    }
    return found;
  }

  const std::string big_ = transfer::testing::pattern(2'500'000);
  TransferWorld w_;
  TcpRelay relay_;
  std::vector<std::string> new_devices_;  // the new devices' ids, by number
};

TEST_F(TransferPartialRecords, NewDevicesNeverTakeASavedDevicesHalfDownload) {
  // alpha, pinned, is cut a million bytes into big.bin.
  pin_alpha();
  const std::string tid = cut_part_way();
  const std::uint64_t held = holding(tid);
  ASSERT_GT(held, 0U);

  // A new device leaves its record; then one address makes up key after key. Each record gets
  // in, that address's own oldest making room: it holds half the room at most, and the older
  // record of the other address stays.
  new_device(0, "127.0.0.3");
  for (std::size_t n = 1; n <= 8; ++n) new_device(n, "127.0.0.2");
  EXPECT_TRUE(kept(0));
  EXPECT_EQ(kept_of(1, 8), (std::vector<std::size_t>{5, 6, 7, 8}));
  // New devices of another address fill the rest of the room, and more: 127.0.0.2, holding the
  // most, makes room out of its own, and the single record of 127.0.0.3 stays. (A record is
  // counted as admitted before its first file adds a done.log, a block less than those already
  // there: so with its fourth 127.0.0.4 holds less than 127.0.0.2 does with four.)
  for (std::size_t n = 9; n <= 12; ++n) new_device(n, "127.0.0.4");
  EXPECT_TRUE(kept(0));
  EXPECT_EQ(kept_of(1, 12), (std::vector<std::size_t>{6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(holding(tid), held) << "the saved device's half download stays";

  // After bravo restarts, its new devices' records still make room among themselves only, out
  // of the address holding the most.
  w_.engines.shut_down(w_.bravo);
  w_.engines.restart(w_.bravo, small_room);
  for (std::size_t n = 13; n <= 14; ++n) new_device(n, "127.0.0.5");
  EXPECT_TRUE(kept(0));
  EXPECT_EQ(kept_of(1, 14), (std::vector<std::size_t>{7, 8, 10, 11, 12, 13, 14}));
  EXPECT_EQ(holding(tid), held) << "the saved device's half download stays";

  // alpha's next attempt goes on from what bravo holds.
  resumes_from(tid, held);
}

// Fresh keys offering in turn from a few addresses, far more than the room holds.
struct Flood {
  const char* name;
  std::vector<std::string> from;
  std::size_t offers = 0;
};

void PrintTo(const Flood& flood, std::ostream* os) { *os << flood.name; }

class RecordFlood : public TransferPartialRecords, public ::testing::WithParamInterface<Flood> {};

// A first contact's one record holds less than any address of a flood would: the flood makes
// room out of itself.
TEST_P(RecordFlood, NeverTakesANewDevicesHalfDownload) {
  const Flood& flood = GetParam();
  // alpha, which the user of bravo has never acted towards, is cut a million bytes into
  // big.bin.
  const std::string tid = cut_part_way();
  const std::uint64_t held = holding(tid);
  ASSERT_GT(held, 0U);

  for (std::size_t n = 0; n < flood.offers; ++n) offers(n, flood.from[n % flood.from.size()]);
  ASSERT_LT(kept_of(0, flood.offers - 1).size(), flood.offers) << "the flood outgrew the room";
  EXPECT_LE(records(), kRoom);
  EXPECT_EQ(holding(tid), held) << "the new device's half download stays";

  // A new device arriving at an address of its own gets its record in, at the flood's expense.
  const std::size_t real = flood.offers;
  const std::vector<std::size_t> flooding = kept_of(0, real - 1);
  EXPECT_TRUE(offers(real, "127.0.0.9"));
  EXPECT_TRUE(kept(real));
  EXPECT_EQ(kept_of(0, real - 1).size(), flooding.size() - 1);
  EXPECT_LE(records(), kRoom);
  EXPECT_EQ(holding(tid), held) << "the new device's half download stays";

  // alpha's next attempt goes on from what bravo holds.
  resumes_from(tid, held);
}

INSTANTIATE_TEST_SUITE_P(
    , RecordFlood,
    ::testing::Values(Flood{"FromTwoAddresses", {"127.0.0.2", "127.0.0.3"}, 12},
                      Flood{"FromThreeAddresses", {"127.0.0.2", "127.0.0.3", "127.0.0.4"}, 12}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::engine::testing
