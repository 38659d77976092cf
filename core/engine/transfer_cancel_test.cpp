// Canceling a transfer through cancel_transfer, on either device, while its data flows.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "core/engine/transfer_world.h"
#include "core/transfer/receive/receive_test_support.h"

namespace vq::engine::testing {
namespace {

namespace fs = std::filesystem;
using State = api::TransferState;

class TransferCancel : public ::testing::Test {
 protected:
  // Every test sends big.bin, kSize bytes of transfer::testing::pattern, between engines already
  // introduced to each other.
  TransferCancel() {
    w_.make_file("big.bin", transfer::testing::pattern(kSize));
    w_.introduce();
  }

  // Sends big.bin and runs until both sides have moved some of its data.
  std::string send_and_wait_for_data() {
    std::string tid = w_.send({"big.bin"});
    // Waits until both rows report done_bytes above zero, so a cancel issued next lands after data
    // has reached each side, not before the offer is answered.
    w_.run_until([&] { return moved(w_.alpha, tid) && moved(w_.bravo, tid); });
    return tid;
  }
  static bool moved(const TestEngine& e, const std::string& tid) {
    std::optional<api::TransferSnapshot> row = TransferWorld::transfers(e).row(tid);
    return row && row->done_bytes > 0;
  }

  static constexpr std::size_t kSize = 32'000'000;
  TransferWorld w_;
};

// A parameter: which device cancels, and the error each side's final row must carry. The canceling
// side records plain "canceled"; the other side names who canceled.
struct Side {
  const char* name;
  bool receiver_cancels;
  const char* sender_reason;
  const char* receiver_reason;
};

void PrintTo(const Side& side, std::ostream* os) { *os << side.name; }

class CancelMidTransfer : public TransferCancel, public ::testing::WithParamInterface<Side> {};

TEST_P(CancelMidTransfer, EndsBothSidesAndLeavesNothingBehind) {
  const Side& side = GetParam();
  std::string tid = send_and_wait_for_data();
  w_.cancel(side.receiver_cancels ? w_.bravo : w_.alpha, tid);
  w_.run_until_ended(tid);

  // back() is the last row each side published for the transfer, the one left once it has ended.
  api::TransferSnapshot sent = TransferWorld::rows(w_.alpha, tid).back();
  api::TransferSnapshot got = TransferWorld::rows(w_.bravo, tid).back();
  EXPECT_EQ(sent.state, State::kCanceled);
  EXPECT_EQ(sent.error, std::optional<std::string>(side.sender_reason));
  EXPECT_EQ(got.state, State::kCanceled);
  EXPECT_EQ(got.error, std::optional<std::string>(side.receiver_reason));
  // A canceled transfer leaves no outbox job, partial folder or saved file, and neither side
  // records a history entry.
  EXPECT_FALSE(fs::exists(w_.outbox_file(tid)));
  EXPECT_FALSE(fs::exists(w_.downloads() / ".parcelwick-partial"));
  EXPECT_FALSE(fs::exists(w_.downloads() / w_.received("big.bin")));
  EXPECT_TRUE(w_.history(w_.alpha).empty());
  EXPECT_TRUE(w_.history(w_.bravo).empty());
}

// Test names come from Side::name, as does PrintTo's output in failure messages.
INSTANTIATE_TEST_SUITE_P(
    , CancelMidTransfer,
    ::testing::Values(Side{"BySender", false, "canceled", "canceled by sender"},
                      Side{"ByReceiver", true, "canceled by receiver", "canceled"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vq::engine::testing
