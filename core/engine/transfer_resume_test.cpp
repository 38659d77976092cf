// A transfer whose connection breaks in the middle of a file, taken up again by the sender's
// next attempt from what the receiver already holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine/transfer_world.h"
#include "core/node/tcp_relay.h"
#include "core/platform/files.h"
#include "core/transfer/receive/receive_test_support.h"

namespace vq::engine::testing {
namespace {

namespace fs = std::filesystem;
using State = api::TransferState;
using node::testing::TcpRelay;

// alpha's folder gets a 5-byte file and a 2,500,000-byte one, so a cut a million bytes in lands
// after the first and inside the second.
class TransferResume : public ::testing::Test {
 protected:
  // hold_retries is passed as alpha's options only, so alpha's next attempt waits for retry_now
  // instead of starting on its own.
  TransferResume() : w_(hold_retries), relay_(w_.engines.io(), w_.bravo.address()) {
    w_.make_file("photos/a.txt", "abcde");
    w_.make_file("photos/b.bin", big_);
    // Overrides the constructor's auto_accept, so the first offer raises an Offer event that must
    // be answered; the resume test later counts those events.
    api::ConfigPatch ask_first;
    ask_first.auto_accept = false;
    w_.set_bravo_config(ask_first);
    // alpha is told bravo sits at the relay's port, so alpha's connections to bravo pass through
    // the relay that can cut them.
    w_.introduce(relay_.address().port());
  }

  // Sends the folder, accepts it, and runs until both sides have seen the connection break
  // a million bytes in: after the small file, inside the big one.
  std::string send_and_cut() {
    // Armed before send() so that the connection the send opens is the one cut.
    relay_.cut_next_after(1'000'000);
    std::string tid = w_.send({"photos"});
    // With auto_accept off, bravo accepts only after the Offer event has arrived and been
    // answered.
    w_.run_until([&] { return !w_.bravo.events_of<api::Event::Offer>().empty(); });
    w_.respond_offer(tid, true);
    auto interrupted = [](const api::TransferSnapshot& row) {
      return row.state == State::kInterrupted;
    };
    // Both sides must have recorded the interruption before a test tampers with the partial folder
    // or retries.
    w_.run_until_row(w_.alpha, tid, interrupted);
    w_.run_until_row(w_.bravo, tid, interrupted);
    return tid;
  }
  // alpha's rows of `tid` from the start of its last attempt on.
  std::vector<api::TransferSnapshot> last_attempt(const std::string& tid) {
    std::vector<api::TransferSnapshot> rows = TransferWorld::rows(w_.alpha, tid);
    // Searching from the end finds the last Connecting row; after.base() points just past it, so
    // the returned rows start after that row, and with no such row rend().base() is begin() and
    // every row is returned.
    auto after = std::find_if(rows.rbegin(), rows.rend(),
                              [](const auto& r) { return r.state == State::kConnecting; });
    return {after.base(), rows.end()};
  }

  const std::string big_ = transfer::testing::pattern(2'500'000);
  TransferWorld w_;
  TcpRelay relay_;
};

TEST_F(TransferResume, TheSendersNextAttemptResumesFromThePartialFolder) {
  std::string tid = send_and_cut();
  EXPECT_EQ(TransferWorld::rows(w_.alpha, tid).back().error, "connection closed");
  EXPECT_TRUE(TransferWorld::rows(w_.bravo, tid).back().error.has_value());
  fs::path partial = w_.partial_folder(tid);
  EXPECT_TRUE(fs::exists(partial / "meta.json"));
  // done.log lists index 0, a.txt, as finished, so the cut fell after the small file.
  EXPECT_EQ(*platform::read_file(partial / "done.log", 100), "0\n");
  // 1.part holds the bytes of b.bin, index 1, received before the cut.
  std::uint64_t held = fs::file_size(partial / "1.part");
  EXPECT_GT(held, 0U);
  EXPECT_LT(held, big_.size());
  // The outbox job outlives the interruption, which is what lets the next attempt exist.
  EXPECT_TRUE(fs::exists(w_.outbox_file(tid)));

  w_.retry_now();
  w_.run_until_ended(tid);
  EXPECT_EQ(TransferWorld::rows(w_.alpha, tid).back().state, State::kDone);
  EXPECT_EQ(TransferWorld::rows(w_.bravo, tid).back().state, State::kDone);
  EXPECT_TRUE(same_tree(w_.alpha.dir / "photos", w_.downloads() / w_.received("photos")));
  // Only the first offer was asked about; the resume goes through without a second Offer event.
  EXPECT_EQ(w_.bravo.events_of<api::Event::Offer>().size(), 1U) << "a resume is not asked about";
  EXPECT_FALSE(fs::exists(w_.downloads() / ".parcelwick-partial"));
  EXPECT_FALSE(fs::exists(w_.outbox_file(tid)));

  // The sender started from what the receiver held and sent the rest only.
  std::vector<api::TransferSnapshot> attempt = last_attempt(tid);
  auto active = std::find_if(attempt.begin(), attempt.end(),
                             [](const auto& r) { return r.state == State::kActive; });
  ASSERT_NE(active, attempt.end());
  // The new attempt counts a.txt and the held bytes as already done: with held at 990,000,
  // done_bytes starts at 990,005.
  EXPECT_EQ(active->files_done, 1U);
  EXPECT_EQ(active->done_bytes, 5 + held);
  // Bytes forwarded on the last connection stay below what was missing plus 10,000 of overhead;
  // with held at 990,000 the bound is 1,520,000, which a full resend of 2,500,000 bytes would
  // pass.
  EXPECT_LT(relay_.forwarded().back(), big_.size() - held + 10'000);
  // The interrupted attempt and the resume make one history entry on each side.
  EXPECT_EQ(w_.history(w_.alpha).size(), 1U);
  EXPECT_EQ(w_.history(w_.bravo).size(), 1U);
}

TEST_F(TransferResume, ACorruptedPieceFailsItsFilesCheckOnBothSides) {
  std::string tid = send_and_cut();
  fs::path part = w_.partial_folder(tid) / "1.part";
  {
    // The inner scope closes the stream, so the overwritten middle byte is on disk before the
    // retry reads the piece.
    std::fstream held(part, std::ios::in | std::ios::out | std::ios::binary);
    held.seekp(static_cast<std::streamoff>(fs::file_size(part) / 2));
    held.put('\xff');
  }
  w_.retry_now();
  w_.run_until_ended(tid);

  // Both sides report the same error text for the damaged file.
  const std::string mismatch = "checksum mismatch for photos/b.bin";
  for (const TestEngine* side : {&w_.alpha, &w_.bravo}) {
    api::TransferSnapshot row = TransferWorld::rows(*side, tid).back();
    EXPECT_EQ(row.state, State::kFailed);
    EXPECT_EQ(row.error, mismatch);
  }
  fs::path saved = w_.downloads() / w_.received("photos");
  EXPECT_EQ(*platform::read_file(saved / "a.txt", 100), "abcde") << "a verified file stays";
  EXPECT_FALSE(fs::exists(saved / "b.bin"));
  // A failed transfer leaves no partial folder, no outbox job and no history entry.
  EXPECT_FALSE(fs::exists(w_.partial_folder(tid)));
  EXPECT_FALSE(fs::exists(w_.outbox_file(tid)));
  EXPECT_TRUE(w_.history(w_.alpha).empty());
  EXPECT_TRUE(w_.history(w_.bravo).empty());
}

}  // namespace
}  // namespace vq::engine::testing
