// What a saved device left half-received stays while new devices come and go: their resume
// records share a room of their own, in which one address holds half at most.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/engine/tcp_relay.h"
#include "core/engine/transfer_world.h"
#include "core/secure/test_peers.h"
#include "core/storage/ids.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/receive/receive_test_support.h"
#include "core/transfer/test_senders.h"

namespace vq::engine::testing {
namespace {

namespace fs = std::filesystem;
using State = api::TransferState;

// A new device's offer of this many empty files under long names leaves a record of two blocks
// of meta.json; with its folder and done.log it takes four blocks, 16 KiB. bravo's room for new
// devices' records holds eight of them, four from one address.
constexpr std::size_t kStrangersFiles = 60;
constexpr std::uint64_t kRoom = 128 * 1024;

void small_room(node::NodeOptions& o) { o.new_devices.partial_bytes = kRoom; }

class TransferPartialRecords : public ::testing::Test {
 protected:
  TransferPartialRecords()
      : w_(hold_retries, small_room), relay_(w_.engines.io(), w_.bravo.address()) {
    w_.make_file("big.bin", big_);
    w_.introduce(relay_.address().port());
    api::PeerPatch pin;
    pin.pinned = true;
    EXPECT_TRUE(w_.ask(w_.bravo, api::Request::UpdatePeer{w_.alpha.id(), pin}).ok());
  }

  // A new device, the `n`th, offers many empty files from `from`, which bravo accepts by its
  // setting; the connection goes after the first file, leaving a record for a resume.
  void stranger(std::size_t n, const std::string& from) {
    const crypto::KeyPair keys = secure::testing::key_pair(static_cast<std::uint8_t>(100 + n));
    strangers_.resize(std::max(strangers_.size(), n + 1));
    strangers_[n] = storage::device_id_from_key(keys.public_key);
    std::string tid = "s" + std::to_string(n);
    std::optional<wire::Frame> answer =
        w_.engines.run(transfer::testing::offer_and_stop_after_first_file(
            w_.bravo.address(), from, keys,
            transfer::testing::many_empty_files(tid, kStrangersFiles)));
    ASSERT_TRUE(answer && std::holds_alternative<wire::Frame::Accept>(answer->value)) << tid;
    w_.run_until_row(w_.bravo, tid,
                     [](const auto& row) { return row.state >= State::kInterrupted; });
    ASSERT_EQ(TransferWorld::rows(w_.bravo, tid).back().state, State::kInterrupted) << tid;
  }
  // Whether the record of the `n`th new device is still there.
  bool kept(std::size_t n) const {
    return fs::exists(
        transfer::partial_folder_path(w_.downloads(), strangers_.at(n), "s" + std::to_string(n)) /
        "meta.json");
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
  std::vector<std::string> strangers_;  // the new devices' ids, by number
};

TEST_F(TransferPartialRecords, NewDevicesNeverTakeASavedDevicesHalfDownload) {
  // alpha, pinned, is cut a million bytes into big.bin.
  relay_.cut_next_after(1'000'000);
  std::string tid = w_.send({"big.bin"});
  auto interrupted = [](const api::TransferSnapshot& row) {
    return row.state == State::kInterrupted;
  };
  w_.run_until_row(w_.alpha, tid, interrupted);
  w_.run_until_row(w_.bravo, tid, interrupted);
  // The bytes of big.bin bravo holds for the resume; none once its folder is gone.
  auto holding = [part = w_.partial_folder(tid) / "0.part"] {
    std::error_code gone;
    std::uintmax_t size = fs::file_size(part, gone);
    return gone ? 0 : size;
  };
  const std::uint64_t held = holding();
  ASSERT_GT(held, 0U);

  // A new device leaves its record; then one address makes up key after key. Each record gets
  // in, that address's own oldest making room: it holds half the room at most, and the older
  // record of the other address stays.
  stranger(0, "127.0.0.3");
  for (std::size_t n = 1; n <= 8; ++n) stranger(n, "127.0.0.2");
  EXPECT_TRUE(kept(0));
  EXPECT_EQ(kept_of(1, 8), (std::vector<std::size_t>{5, 6, 7, 8}));
  // New devices of another address fill the other half: the oldest record of all goes.
  for (std::size_t n = 9; n <= 12; ++n) stranger(n, "127.0.0.4");
  EXPECT_FALSE(kept(0));
  EXPECT_EQ(kept_of(1, 12), (std::vector<std::size_t>{5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(holding(), held) << "the saved device's half download stays";

  // After bravo restarts, its new devices' records still make room among themselves only.
  w_.engines.shut_down(w_.bravo);
  w_.engines.restart(w_.bravo, small_room);
  for (std::size_t n = 13; n <= 14; ++n) stranger(n, "127.0.0.5");
  EXPECT_EQ(kept_of(1, 14), (std::vector<std::size_t>{7, 8, 9, 10, 11, 12, 13, 14}));
  EXPECT_EQ(holding(), held) << "the saved device's half download stays";

  // alpha's next attempt goes on from what bravo holds.
  w_.introduce();
  w_.retry_now();
  w_.run_until_ended(tid);
  EXPECT_EQ(TransferWorld::rows(w_.alpha, tid).back().state, State::kDone);
  EXPECT_EQ(TransferWorld::rows(w_.bravo, tid).back().state, State::kDone);
  EXPECT_TRUE(same_tree(w_.alpha.dir / "big.bin", w_.downloads() / w_.received("big.bin")));
  std::vector<api::TransferSnapshot> resumed = TransferWorld::rows(w_.bravo, tid);
  auto active = std::find_if(resumed.begin(), resumed.end(),
                             [](const auto& r) { return r.state == State::kActive; });
  ASSERT_NE(active, resumed.end());
  EXPECT_EQ(active->done_bytes, held) << "resumed from the bytes bravo held";
}

}  // namespace
}  // namespace vq::engine::testing
