/*
 * Tests outgoing jobs on test engines: the device checks send_files makes before any row exists,
 * the retries of an unreachable device until it is canceled, giving up on a job that is too old,
 * retrying a device that turns the sender away, and restoring the outbox at start. Rows are
 * gathered from the Transfer events an engine published, so a test sees every state a row passed
 * through, in order.
 */
#include "core/transfer/send/outgoing_jobs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/node/admission.h"
#include "core/node/ids.h"
#include "core/node/test_devices.h"
#include "core/node/test_engines.h"
#include "core/platform/files.h"
#include "core/transfer/send/outbox.h"
#include "core/transfer/test_transfers.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using State = api::TransferState;

constexpr char kPeer[] = "mfrggzdfmztwq2lknnwg23tpoa";

// One engine with file transfers, a remembered device without an address, and a file to send.
class OutgoingJobs : public ::testing::Test {
 protected:
  OutgoingJobs() : engines_(testing::transfer_layer()) {}

  // Adds engine "alpha", remembers kPeer with no host or port, so peer_address finds no address
  // for it, and writes the 5-byte file notes.txt.
  node::testing::TestEngine& start(
      const std::function<void(node::NodeOptions&)>& adjust = nullptr) {
    node::testing::TestEngine& e = engines_.add("alpha", adjust);
    remember(e, false);
    std::ofstream(e.dir / "notes.txt") << "hello";
    return e;
  }
  // A blocked device also gets the alias "Kitchen", which the blocked message uses instead of the
  // name "Bravo".
  static void remember(node::testing::TestEngine& e, bool blocked) {
    storage::SeenPeer peer;
    peer.name = "Bravo";
    peer.alias = blocked ? "Kitchen" : "";
    peer.blocked = blocked;
    e.node->store.lock()->state.peers_seen[kPeer] = peer;
  }
  Result<std::string> send(node::testing::TestEngine& e, std::vector<std::string> paths) {
    return engines_.run(send_files(testing::transfers_of(e), kPeer, std::move(paths)));
  }
  // Every published snapshot of `tid`, oldest first.
  static std::vector<api::TransferSnapshot> rows(const node::testing::TestEngine& e,
                                                 const std::string& tid) {
    std::vector<api::TransferSnapshot> found;
    for (const auto& t : e.events_of<api::Event::Transfer>()) {
      if (t.transfer.tid == tid) found.push_back(t.transfer);
    }
    return found;
  }
  static std::size_t count(const std::vector<api::TransferSnapshot>& rows, State s) {
    return std::count_if(rows.begin(), rows.end(), [s](const auto& r) { return r.state == s; });
  }
  // Relies on every final state ordering at or after kDone.
  static bool ended(const node::testing::TestEngine& e, const std::string& tid) {
    auto r = rows(e, tid);
    return !r.empty() && r.back().state >= State::kDone;
  }

  node::testing::TestEngines engines_;
};

TEST_F(OutgoingJobs, SendFilesLooksAtTheDeviceFirst) {
  node::testing::TestEngine& e = start();
  Result<std::string> unknown = engines_.run(send_files(testing::transfers_of(e), "nobody", {}));
  EXPECT_EQ(unknown.status().to_string(), "unknown device");
  remember(e, true);
  EXPECT_EQ(send(e, {}).status().to_string(), "You blocked Kitchen. Unblock it to send files.");
  remember(e, false);
  EXPECT_EQ(send(e, {}).status().to_string(), "nothing to send");
  // None of the three refused sends left a row behind.
  EXPECT_TRUE(testing::transfers_of(e)->rows().empty());
}

TEST_F(OutgoingJobs, AnUnreachableDeviceIsRetriedUntilCanceled) {
  node::testing::TestEngine& e = start();
  Result<std::string> tid = send(e, {(e.dir / "notes.txt").native()});
  ASSERT_TRUE(tid.ok()) << tid.status().to_string();
  fs::path job_file = outbox_job_path(e.dir.path(), *tid);
  EXPECT_TRUE(fs::exists(job_file));

  // Three interruptions show that the job keeps retrying instead of ending after one failure.
  engines_.run_until([&] { return count(rows(e, *tid), State::kInterrupted) >= 3; });
  std::vector<api::TransferSnapshot> seen = rows(e, *tid);
  EXPECT_EQ(seen.front().state, State::kQueued);
  EXPECT_EQ(seen.front().label, "notes.txt");
  EXPECT_EQ(seen.front().paths, std::vector<std::string>{(e.dir / "notes.txt").native()});
  EXPECT_EQ(seen[1].state, State::kConnecting);
  EXPECT_EQ(seen[2].state, State::kInterrupted);
  EXPECT_EQ(seen[2].error, "Bravo is not reachable right now");
  EXPECT_TRUE(fs::exists(job_file));

  // Fires the row's cancel token directly, which ends the task at its next check.
  testing::transfers_of(e)->visit(*tid, [](TransferEntry& t) { t.cancel_token.cancel(); });
  engines_.run_until([&] { return ended(e, *tid); });
  EXPECT_EQ(rows(e, *tid).back().state, State::kCanceled);
  // A canceled job carries no error text, and its outbox file is gone.
  EXPECT_EQ(rows(e, *tid).back().error, std::nullopt);
  EXPECT_FALSE(fs::exists(job_file));
}

TEST_F(OutgoingJobs, AJobGivesUpWhenItIsTooOld) {
  // With a max age of 100 ms, the job is given up at the first interrupted attempt that ends after
  // that age.
  node::testing::TestEngine& e = start([](node::NodeOptions& o) { o.tuning.job_max_age = 100ms; });
  Result<std::string> tid = send(e, {(e.dir / "notes.txt").native()});
  ASSERT_TRUE(tid.ok());
  engines_.run_until([&] { return ended(e, *tid); });
  EXPECT_EQ(rows(e, *tid).back().state, State::kFailed);
  EXPECT_EQ(rows(e, *tid).back().error, "gave up: Bravo is not reachable right now");
  EXPECT_FALSE(fs::exists(outbox_job_path(e.dir.path(), *tid)));
}

// A device whose list of devices its user has not dealt with is full turns the sender away: the
// job is interrupted with its words and tried again, since room may be made there later.
TEST_F(OutgoingJobs, ADeviceWithNoRoomForTheSenderIsTriedAgain) {
  // A list of new devices with room for one, filled by greeting "n1", so the next unknown device
  // is turned away.
  node::testing::TestEngine& full =
      engines_.add("full", [](node::NodeOptions& o) { o.new_devices.count = 1; });
  ASSERT_TRUE(node::testing::greet(full, "n1", "192.0.2.1"));
  node::testing::TestEngine& e = start();
  storage::SeenPeer peer;
  peer.name = "Full";
  // The device's loopback address and port let the connection reach the full engine, which then
  // refuses it.
  peer.host = "127.0.0.1";
  peer.port = full.node->tcp_port;
  e.node->store.lock()->state.peers_seen[full.id()] = peer;
  Result<std::string> tid = engines_.run(
      send_files(testing::transfers_of(e), full.id(), {(e.dir / "notes.txt").native()}));
  ASSERT_TRUE(tid.ok()) << tid.status().to_string();

  engines_.run_until([&] { return count(rows(e, *tid), State::kInterrupted) >= 2; },
                     "two attempts turned away");
  for (const api::TransferSnapshot& row : rows(e, *tid)) {
    if (row.state == State::kInterrupted) {
      EXPECT_EQ(row.error, node::kNoRoomForNewDevice);
    }
  }
  // A refusal never ends the job; it only waits and tries again.
  EXPECT_FALSE(ended(e, *tid));
}

TEST_F(OutgoingJobs, TheOutboxRestoresEachValidJobOnce) {
  node::testing::TestEngine& e = start();
  engines_.shut_down(e);
  // A 5-byte file matching the "hello" that start wrote, created now, so it is not too old.
  OutgoingJob job{"aaaa",
                  kPeer,
                  "Bravo",
                  {{"notes.txt", false, (e.dir / "notes.txt").native()}},
                  {{"notes.txt", (e.dir / "notes.txt").native(), 5}},
                  {},
                  5,
                  "notes.txt",
                  node::now_ms()};
  auto put = [&](const std::string& name, const OutgoingJob& j) {
    std::ofstream(e.dir / "outbox" / name) << *outgoing_job_json(j);
  };
  put("aaaa.json", job);
  put("aaaa.tmp-4242", job);  // a save that never reached its rename
  OutgoingJob other = job;
  other.tid = "bbbb";
  // A file whose name does not match its tid is neither restored nor kept.
  put("cccc.json", other);  // its end would delete bbbb.json, never this file
  OutgoingJob old = job;
  old.tid = "dddd";
  // Exactly one day old, too old to be restored, and its file is removed.
  old.created = node::now_ms() - 86'400'000;
  put("dddd.json", old);
  std::ofstream(e.dir / "outbox" / "eeee.json") << "[]";
  fs::create_directory(e.dir / "outbox" / "ffff.json");

  engines_.restart(e);
  {
    std::vector<api::TransferSnapshot> table = testing::transfers_of(e)->rows();
    // Only "aaaa" comes back, interrupted, with no error and no bytes done; the temporary copy
    // does not give it a second row.
    ASSERT_EQ(table.size(), 1u);
    const api::TransferSnapshot& row = table[0];
    EXPECT_EQ(row.tid, "aaaa");
    EXPECT_EQ(row.state, State::kInterrupted);
    EXPECT_EQ(row.error, std::nullopt);
    EXPECT_EQ(row.done_bytes, 0u);
  }
  std::vector<std::string> left = *platform::list_directory(e.dir / "outbox");
  std::sort(left.begin(), left.end());
  // The leftover temporary file, the mismatched file, the old job and the unreadable "[]" are all
  // deleted, while the folder named like a job file is left in place.
  EXPECT_EQ(left, (std::vector<std::string>{"aaaa.json", "ffff.json"}));
}

}  // namespace
}  // namespace vq::transfer
