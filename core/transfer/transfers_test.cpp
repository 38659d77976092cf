/*
 * Tests the transfer table by driving one engine's Transfers directly and reading both its rows
 * and the Transfer events it broadcasts. The fixture builds the engine with a 10 ms final-state
 * retention, takes its Transfers and subscribes to the node's events, so published() can later
 * drain every snapshot sent in order. Rows are inserted by hand with a last_event far in the past,
 * so the first report on a row is never held back. Tests then call apply_progress, add_bytes and
 * set_state. They check the copied row, its rate window and what was published, and the last test
 * runs the engine until expiry tasks remove ended rows.
 */
#include "core/transfer/transfers.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/transfer/test_transfers.h"

namespace vq::transfer {
namespace {

using namespace std::chrono_literals;
using State = api::TransferState;
using Progress = TransferProgress;

// The gap must reach 100 ms: 99,999,999 ns is one nanosecond short, exactly 100 ms passes, and a
// `now` earlier than the last publish never passes.
TEST(MayPublish, AfterAHundredMillisecondsAndNeverBackwards) {
  const Clock::time_point last = Clock::time_point{} + 1h;
  EXPECT_FALSE(may_publish(last, last + 99'999'999ns));
  EXPECT_TRUE(may_publish(last, last + 100ms));
  EXPECT_FALSE(may_publish(last, last - 1s));
}

// One engine whose transfers table the tests fill by hand.
class TransferTable : public ::testing::Test {
 protected:
  // Members initialise in declaration order, and each needs the one before: engine_ refers into
  // engines_, transfers_ comes from engine_, and events_ subscribes to engine_'s node. The short
  // retention lets ended rows expire within the last test.
  TransferTable()
      : engines_(testing::transfer_layer()),
        engine_(engines_.add("alpha",
                             [](node::NodeOptions& o) { o.tuning.final_state_retention = 10ms; })),
        transfers_(testing::transfers_of(engine_)),
        events_(engine_.node->events.subscribe()) {}

  Transfers& transfers() { return *transfers_; }

  // The rate of 7, the file "old" and the error text are set so tests can see which reports clear
  // them and which keep them.
  void insert(const std::string& tid, State state,
              storage::Direction dir = storage::Direction::kOut) {
    TransferEntry entry;
    entry.row.tid = tid;
    entry.row.dir = dir;
    entry.row.state = state;
    entry.row.bps = 7;
    entry.row.current_file = "old";
    entry.row.error = "earlier trouble";
    entry.last_event = Clock::time_point{};  // long ago: nothing is throttled
    transfers().insert_for_testing(std::move(entry));
  }
  // A copy of the row of `tid` as it is now.
  TransferEntry entry(const std::string& tid) {
    TransferEntry copy;
    // visit returns false for an unknown tid; the failure names the tid and a default entry is
    // returned.
    EXPECT_TRUE(transfers().visit(tid, [&](const TransferEntry& e) { copy = e; })) << tid;
    return copy;
  }
  void set_last_event(const std::string& tid, Clock::time_point at) {
    // An epoch value lets the next throttled report publish; a value ahead of now makes the row
    // look just published.
    transfers().visit(tid, [at](TransferEntry& e) { e.last_event = at; });
  }
  bool has(const std::string& tid) {
    // An empty visitor only tests whether the row exists.
    return transfers().visit(tid, [](const TransferEntry&) {});
  }

  // The rows published since the last call.
  std::vector<api::TransferSnapshot> published() {
    std::vector<api::TransferSnapshot> rows;
    // Drains without waiting; non-Event items and events other than Transfer are skipped, so the
    // rows come back in publish order.
    while (auto item = events_.try_recv()) {
      auto* event = std::get_if<api::Event>(&*item);
      if (event == nullptr) continue;
      if (auto* t = std::get_if<api::Event::Transfer>(&event->value)) rows.push_back(t->transfer);
    }
    return rows;
  }

  node::testing::TestEngines engines_;
  node::testing::TestEngine& engine_;
  std::shared_ptr<Transfers> transfers_;
  async::Broadcast<api::Event>::Receiver events_;
};

TEST_F(TransferTable, ReportsChangeTheRowAndPublishIt) {
  insert("t", State::kWaiting);
  transfers().apply_progress("t", Progress{Progress::State{State::kActive}});
  std::vector<api::TransferSnapshot> rows = published();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, State::kActive);
  EXPECT_EQ(rows[0].error, std::nullopt);
  EXPECT_EQ(rows[0].bps, 7u);  // active keeps the rate

  // Start sets the counts rather than adding to them: after the second Start, files_done is 1 and
  // done_bytes is 100. The FileDone then makes files_done 2. Both Starts publish although they
  // follow each other at once.
  transfers().apply_progress("t", Progress{Progress::Start{2, 500}});
  transfers().apply_progress("t", Progress{Progress::Start{1, 100}});  // absolute
  // FileDone is throttled, so the clock is put back for it to publish; the four rows are Start,
  // Start, FileDone and Paths.
  set_last_event("t", Clock::time_point{});
  transfers().apply_progress("t", Progress{Progress::FileDone{}});
  transfers().apply_progress("t", Progress{Progress::Paths{{"/d/a", "/d/b"}}});
  rows = published();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].files_done, 2u);
  EXPECT_EQ(rows[3].files_done, 2u);
  EXPECT_EQ(rows[3].done_bytes, 100u);
  EXPECT_EQ(rows[3].paths, (std::vector<std::string>{"/d/a", "/d/b"}));

  // Leaving the active state drops the rate to 0.
  transfers().apply_progress("t", Progress{Progress::State{State::kInterrupted}});
  EXPECT_EQ(published().at(0).bps, 0u);
}

// A run that starts again after an interruption leaves the earlier run's samples behind.
TEST_F(TransferTable, AStartBeginsTheRateAfresh) {
  // add_bytes records a sample even on an interrupted row. The Start must clear samples and
  // sum_low, and it sets run_start to a time no earlier than `before`.
  insert("t", State::kInterrupted);
  transfers().add_bytes("t", 10);
  const Clock::time_point before = Clock::now();
  transfers().apply_progress("t", Progress{Progress::Start{0, 10}});
  const RateWindow window = entry("t").rate_window;
  EXPECT_TRUE(window.samples.empty());
  EXPECT_EQ(window.sum_low, 0u);
  ASSERT_TRUE(window.run_start.has_value());
  EXPECT_GE(*window.run_start, before);
}

// The samples of a run go when it stops, by a report or by the engine.
TEST_F(TransferTable, ARunThatStopsKeepsNoRateSamples) {
  // Two stops come through reports and two through set_state; each round inserts `t` as active
  // again with two samples.
  const std::function<void()> stops[] = {
      [&] { transfers().apply_progress("t", Progress{Progress::State{State::kInterrupted}}); },
      [&] { transfers().apply_progress("t", Progress{Progress::State{State::kDone}}); },
      [&] { transfers().set_state("t", State::kInterrupted, "why"); },
      [&] { transfers().set_state("t", State::kFailed, "why"); },
  };
  for (const auto& stop : stops) {
    insert("t", State::kActive);
    transfers().add_bytes("t", 10);
    transfers().add_bytes("t", 10);
    ASSERT_EQ(entry("t").rate_window.samples.size(), 2u);
    stop();
    EXPECT_TRUE(entry("t").rate_window.samples.empty());
    EXPECT_EQ(entry("t").rate_window.sum_low, 0u);
    EXPECT_EQ(entry("t").row.bps, 0u);
  }
  // Reports that do not stop it keep them.
  insert("t", State::kActive);
  transfers().add_bytes("t", 10);
  // Active to active, and a finished file, do not stop the run, so the one sample stays.
  transfers().apply_progress("t", Progress{Progress::State{State::kActive}});
  transfers().apply_progress("t", Progress{Progress::FileDone{}});
  EXPECT_EQ(entry("t").rate_window.samples.size(), 1u);
}

TEST_F(TransferTable, ByteAndFileReportsAreThrottled) {
  insert("t", State::kActive);
  // With last_event an hour ahead, `now` looks earlier than the last publish, so the next three
  // reports only change the row.
  set_last_event("t", Clock::now() + 1h);  // as if just published
  transfers().apply_progress("t", Progress{Progress::Bytes{10}});
  transfers().apply_progress("t", Progress{Progress::CurrentFile{"top/b"}});
  transfers().apply_progress("t", Progress{Progress::FileDone{}});
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(entry("t").row.done_bytes, 10u);
  EXPECT_EQ(entry("t").row.current_file, "top/b");
  EXPECT_EQ(entry("t").row.files_done, 1u);

  // The next report that publishes carries them all.
  transfers().apply_progress("t", Progress{Progress::Paths{{"/d/a"}}});
  std::vector<api::TransferSnapshot> rows = published();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].done_bytes, 10u);
  EXPECT_EQ(rows[0].current_file, "top/b");
  EXPECT_EQ(rows[0].files_done, 1u);

  // With last_event back at the epoch, a byte report publishes one row.
  set_last_event("t", Clock::time_point{});
  transfers().add_bytes("t", 5);
  ASSERT_EQ(published().size(), 1u);
}

// Every call on an unknown tid neither publishes nor creates a row.
TEST_F(TransferTable, UnknownTransfersAreLeftAlone) {
  transfers().apply_progress("none", Progress{Progress::State{State::kActive}});
  transfers().add_bytes("none", 5);
  transfers().set_state("none", State::kInterrupted, "why");
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(transfers().rows().empty());
}

TEST_F(TransferTable, EndedRowsLeaveAfterTheRetentionUnlessTheyMovedOn) {
  insert("done", State::kActive);
  insert("revived", State::kActive);
  insert("waiting", State::kActive);
  insert("dropped", State::kActive, storage::Direction::kIn);
  insert("last", State::kActive);
  transfers().set_state("done", State::kDone, std::nullopt);
  transfers().set_state("revived", State::kFailed, "oops");
  transfers().set_state("waiting", State::kInterrupted, "gone");
  transfers().set_state("dropped", State::kInterrupted, "connection closed");
  // Four set_state calls give four rows. Done clears the error, current_file ("old" from insert)
  // and bps; Failed carries its new error text.
  std::vector<api::TransferSnapshot> rows = published();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].state, State::kDone);
  EXPECT_EQ(rows[0].error, std::nullopt);
  EXPECT_EQ(rows[0].current_file, "");
  EXPECT_EQ(rows[0].bps, 0u);
  EXPECT_EQ(rows[1].error, "oops");
  EXPECT_EQ(rows[2].state, State::kInterrupted);

  // Leaving the failed state before the retention ends keeps "revived" when its expiry task looks
  // at it.
  transfers().apply_progress("revived", Progress{Progress::State{State::kConnecting}});
  // "last" ends after all the others, so its removal marks the point by which every earlier expiry
  // has run.
  transfers().set_state("last", State::kCanceled, std::nullopt);
  // Expiry tasks of one length run in the order they started: once the last is done, every
  // earlier one has looked at its row.
  engines_.run_until([&] { return !has("last"); });
  // Done is removed; an interrupted send stays while an interrupted receive is removed, so
  // direction decides the kept case.
  EXPECT_FALSE(has("done"));
  EXPECT_TRUE(has("revived"));
  EXPECT_TRUE(has("waiting")) << "a send waits for its next attempt";
  EXPECT_FALSE(has("dropped")) << "a receive whose sender went away";
}

}  // namespace
}  // namespace vq::transfer
