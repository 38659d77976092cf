// Sends to a device that is down: the job waits in the outbox between attempts, outlives a
// restart of the sending engine, and is delivered once the device is back, or gives up.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/engine/transfer_world.h"
#include "core/platform/files.h"

namespace vq::engine::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = api::TransferState;

std::size_t count(const std::vector<api::TransferSnapshot>& rows, State state) {
  return static_cast<std::size_t>(
      std::count_if(rows.begin(), rows.end(), [state](const auto& r) { return r.state == state; }));
}

class TransferOutbox : public ::testing::Test {
 protected:
  explicit TransferOutbox(EngineOptions alpha_options)
      : w_(std::move(alpha_options)), nobody_(w_.engines.io()) {
    w_.make_file("notes.txt", "hello");
    w_.make_file("photos/y.txt", "why");
    // alpha remembers bravo, which then goes away. Its last sighting points at a port that
    // refuses every connection and that no other engine can take meanwhile.
    w_.introduce();
    w_.engines.shut_down(w_.bravo);
    w_.run_until([&] { return !w_.alpha.online(w_.bravo.id()); });
    nobody_.open(asio::ip::tcp::v4());
    nobody_.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    w_.announce_bravo(nobody_.local_endpoint().port());
  }

  // Runs until alpha has published `n` interrupted rows of `tid` since its last start.
  void run_until_interrupted(const std::string& tid, std::size_t n) {
    w_.run_until(
        [&] { return count(TransferWorld::rows(w_.alpha, tid), State::kInterrupted) >= n; });
  }

  TransferWorld w_;
  asio::ip::tcp::socket nobody_;  // bound, never listening
};

// Two short waits, then an hour: after its third failed attempt a job waits for the device to
// show up.
class TransferOutboxRetries : public TransferOutbox {
 protected:
  TransferOutboxRetries() : TransferOutbox(options) {}
  static void options(node::NodeOptions& o) {
    o.tuning.send_retry_delays = {20ms, 40ms, 1h, 1h, 1h};
  }
};

TEST_F(TransferOutboxRetries, AJobOutlivesARestartAndArrivesWhenTheDeviceIsBack) {
  std::string tid = w_.send({"notes.txt", "photos"});
  run_until_interrupted(tid, 3);
  std::vector<api::TransferSnapshot> before = TransferWorld::rows(w_.alpha, tid);
  EXPECT_EQ(before.front().state, State::kQueued);
  EXPECT_EQ(count(before, State::kConnecting), 3U);
  EXPECT_TRUE(before.back().error.has_value());
  EXPECT_TRUE(fs::exists(w_.outbox_file(tid)));

  w_.engines.shut_down(w_.alpha);
  EXPECT_TRUE(fs::exists(w_.outbox_file(tid))) << "a stopped engine keeps its jobs";
  w_.engines.restart(w_.alpha, options);
  w_.run_until([&] { return !TransferWorld::rows(w_.alpha, tid).empty(); });
  std::vector<api::TransferSnapshot> restored = TransferWorld::rows(w_.alpha, tid);
  EXPECT_EQ(restored.front().state, State::kInterrupted);
  EXPECT_EQ(restored.front().error, std::nullopt);
  EXPECT_EQ(restored.front().done_bytes, 0U);
  EXPECT_EQ(restored.front().label, before.front().label);
  EXPECT_EQ(restored.front().paths, before.front().paths);
  run_until_interrupted(tid, 1 + 3);  // the restored row, then three attempts

  w_.engines.restart(w_.bravo);
  w_.introduce();
  w_.run_until_ended(tid);
  std::vector<api::TransferSnapshot> after = TransferWorld::rows(w_.alpha, tid);
  EXPECT_EQ(after.back().state, State::kDone);
  EXPECT_EQ(count(after, State::kConnecting), 4U) << "the device's return, not the clock, "
                                                     "started the last attempt";
  EXPECT_EQ(TransferWorld::rows(w_.bravo, tid).back().state, State::kDone);
  EXPECT_TRUE(same_tree(w_.alpha.dir / "notes.txt", w_.downloads() / w_.received("notes.txt")));
  EXPECT_TRUE(same_tree(w_.alpha.dir / "photos", w_.downloads() / w_.received("photos")));
  EXPECT_FALSE(fs::exists(w_.outbox_file(tid)));
  EXPECT_EQ(w_.history(w_.alpha).size(), 1U);
  EXPECT_EQ(w_.history(w_.bravo).size(), 1U);
}

// A day shortened to a moment. How many attempts fit into it depends on the machine's load,
// so the test asks only that each one that did was refused, and that the job then gave up
// with the last reason.
class TransferOutboxGivesUp : public TransferOutbox {
 protected:
  TransferOutboxGivesUp() : TransferOutbox(options) {}
  static void options(node::NodeOptions& o) { o.tuning.job_max_age = 200ms; }
};

TEST_F(TransferOutboxGivesUp, AJobOlderThanADayFailsAndLeavesTheOutbox) {
  std::string tid = w_.send({"notes.txt"});
  w_.run_until_row(w_.alpha, tid, is_final);
  std::vector<api::TransferSnapshot> rows = TransferWorld::rows(w_.alpha, tid);
  for (const api::TransferSnapshot& row : rows) {
    if (row.state == State::kInterrupted) {
      EXPECT_EQ(row.error, "Connection refused");
    }
  }
  EXPECT_EQ(rows.back().state, State::kFailed);
  EXPECT_EQ(rows.back().error, "gave up: Connection refused");
  EXPECT_FALSE(fs::exists(w_.outbox_file(tid)));
  EXPECT_TRUE(w_.history(w_.alpha).empty());

  w_.engines.shut_down(w_.alpha);
  w_.engines.restart(w_.alpha, options);
  EXPECT_TRUE(TransferWorld::transfers(w_.alpha).rows().empty()) << "nothing is left to restore";
}

}  // namespace
}  // namespace vq::engine::testing
