/*
 * Checks two functions directly on fixed time points: the arithmetic of record_rate_sample and the
 * throttle of may_publish. Then, on one engine's node whose rows are inserted by hand, it checks
 * what reports and state changes do to a row, which of them publish, and which rows expiry
 * removes.
 */
#include "core/transfer/transfer_table.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/node/test_engines.h"

namespace vq::transfer {
namespace {

using namespace std::chrono_literals;
using State = api::TransferState;
using Progress = TransferProgress;

// Each case starts from an empty window, feeds its samples in order and checks only the rate after
// the last one. Take "a nanosecond more": at 3 s + 1 ns the sample at 0 is more than 3 s old and
// leaves. The run is past 3 s, so 2,000 bytes over 2 s + 1 ns give 999.
TEST(RecordRateSample, BytesPerSecondOverTheRunThenOverTheLastThreeSeconds) {
  const Clock::time_point t0{};
  const struct {
    const char* name;
    std::optional<Clock::duration> run_start;  // none: the run starts with its first sample
    std::vector<std::pair<Clock::duration, std::uint64_t>> samples;
    std::uint64_t bps;  // after the last sample
  } cases[] = {
      {"first sample of a run without a start", {}, {{0ms, 1'000'000}}, 0},
      {"first sample after the start", 0ms, {{50ms, 1'000'000}}, 20'000'000},
      {"whole run while young", {}, {{0ms, 1'000'000}, {100ms, 1'000'000}}, 20'000'000},
      {"young run from its start", 0ms, {{100ms, 1'000'000}, {200ms, 1'000'000}}, 10'000'000},
      {"young run, start at the sample", 10ms, {{10ms, 1'000'000}}, 0},
      {"young run, three samples",
       {},
       {{0ms, 1'000'000}, {500ms, 1'000'000}, {1000ms, 1'000'000}},
       3'000'000},
      {"exactly 3 s old: stays", {}, {{0ms, 500}, {3s, 1'000}}, 500},
      {"a nanosecond more: gone", {}, {{0ms, 500}, {1s, 1'000}, {3s + 1ns, 1'000}}, 999},
      {"saturates", {}, {{0ms, UINT64_MAX}, {1s, UINT64_MAX}}, UINT64_MAX},
      {"huge ones gone", {}, {{0ms, UINT64_MAX}, {1s, UINT64_MAX}, {4500ms, 5}, {5s, 5}}, 20},
      {"after a stall, too little to say", 0ms, {{1s, 100}, {9s, 100}, {9100ms, 100}}, 0},
      {"after a stall, again", 0ms, {{1s, 100}, {9s, 100}, {9100ms, 100}, {9500ms, 100}}, 600},
  };
  // In "huge ones gone" the two UINT64_MAX samples carry sum_high to 1 and then to 2. Both leave
  // by 5 s, which brings sum_high back to 0, and 10 bytes over the 500 ms from 4,500 ms give 20.
  for (const auto& c : cases) {
    node::RateWindow window;
    // A case without a start leaves run_start empty, so the first sample sets it and the rate at
    // that sample is 0.
    if (c.run_start) window.run_start = t0 + *c.run_start;
    std::uint64_t bps = 0;
    for (const auto& [at, n] : c.samples) bps = record_rate_sample(window, t0 + at, n);
    EXPECT_EQ(bps, c.bps) << c.name;
  }
}

TEST(RecordRateSample, KeepsCountingAsMillisecondSamplesComeAndGo) {
  node::RateWindow window;
  const Clock::time_point t0{};
  std::uint64_t bps = 0;
  // Feeds 5,001 samples one millisecond apart, 1,000 bytes each. At 5,000 ms the samples before
  // 2,000 ms are more than 3 s old and have left. That leaves 3,001 samples and 3,001,000 bytes
  // over exactly 3 s, about 1,000,333 per second.
  for (int ms = 0; ms <= 5000; ++ms) bps = record_rate_sample(window, t0 + ms * 1ms, 1000);
  EXPECT_EQ(window.samples.size(), 3001U);  // 2 s to 5 s, both ends included
  EXPECT_EQ(bps, 3'001'000U / 3);
}

TEST(MayPublish, AfterAHundredMillisecondsAndNeverBackwards) {
  const Clock::time_point last = Clock::time_point{} + 1h;
  // 99,999,999 ns is one nanosecond short of kPublishInterval.
  EXPECT_FALSE(may_publish(last, last + 99'999'999ns));
  EXPECT_TRUE(may_publish(last, last + 100ms));
  EXPECT_FALSE(may_publish(last, last - 1s));
}

// One engine whose transfers table the tests fill by hand.
class TransferTable : public ::testing::Test {
 protected:
  // A retention of 10 ms lets the expiry tasks end within a short run of the loop.
  TransferTable()
      : engine_(engines_.add("alpha",
                             [](node::NodeOptions& o) { o.tuning.final_state_retention = 10ms; })),
        events_(node().events.subscribe()) {}

  node::Node& node() { return *engine_.node; }

  void insert(const std::string& tid, State state,
              storage::Direction dir = storage::Direction::kOut) {
    node::TransferEntry entry;
    entry.row.tid = tid;
    entry.row.dir = dir;
    entry.row.state = state;
    entry.row.bps = 7;
    entry.row.current_file = "old";
    entry.row.error = "earlier trouble";
    entry.last_event = Clock::time_point{};  // long ago: nothing is throttled
    node().transfers.lock()->emplace(tid, std::move(entry));
  }
  node::TransferEntry& entry(const std::string& tid) { return node().transfers.lock()->at(tid); }
  bool has(const std::string& tid) { return node().transfers.lock()->contains(tid); }

  // The rows published since the last call.
  std::vector<api::TransferSnapshot> published() {
    std::vector<api::TransferSnapshot> rows;
    // Drains what is queued without waiting. It skips any item that is not an api::Event and any
    // event other than a transfer row.
    while (auto item = events_.try_recv()) {
      auto* event = std::get_if<api::Event>(&*item);
      if (event == nullptr) continue;
      if (auto* t = std::get_if<api::Event::Transfer>(&event->value)) rows.push_back(t->transfer);
    }
    return rows;
  }

  node::testing::TestEngines engines_;
  node::testing::TestEngine& engine_;
  async::Broadcast<api::Event>::Receiver events_;
};

TEST_F(TransferTable, ReportsChangeTheRowAndPublishIt) {
  // The row starts waiting with bps 7, an old current file and an error, so each check shows what
  // a report changes and what it keeps.
  insert("t", State::kWaiting);
  apply_transfer_progress(node(), "t", Progress{Progress::State{State::kActive}});
  std::vector<api::TransferSnapshot> rows = published();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, State::kActive);
  EXPECT_EQ(rows[0].error, std::nullopt);
  EXPECT_EQ(rows[0].bps, 7u);  // active keeps the rate

  // Start replaces files_done and done_bytes: after the second Start they are 1 and 100, not 3 and
  // 600.
  apply_transfer_progress(node(), "t", Progress{Progress::Start{2, 500}});
  apply_transfer_progress(node(), "t", Progress{Progress::Start{1, 100}});  // absolute
  // Both Starts published and moved last_event to now. Moving it back keeps FileDone from being
  // throttled.
  entry("t").last_event = Clock::time_point{};
  apply_transfer_progress(node(), "t", Progress{Progress::FileDone{}});
  apply_transfer_progress(node(), "t", Progress{Progress::Paths{{"/d/a", "/d/b"}}});
  rows = published();
  // One row each for the two Starts, FileDone and Paths. FileDone raised files_done from 1 to 2.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2].files_done, 2u);
  EXPECT_EQ(rows[3].files_done, 2u);
  EXPECT_EQ(rows[3].done_bytes, 100u);
  EXPECT_EQ(rows[3].paths, (std::vector<std::string>{"/d/a", "/d/b"}));

  apply_transfer_progress(node(), "t", Progress{Progress::State{State::kInterrupted}});
  EXPECT_EQ(published().at(0).bps, 0u);
}

// A run that starts again after an interruption leaves the earlier run's samples behind.
TEST_F(TransferTable, AStartBeginsTheRateAfresh) {
  // add_transfer_bytes does not look at the state, so the interrupted row still gets one sample,
  // which the Start must then drop.
  insert("t", State::kInterrupted);
  add_transfer_bytes(node(), "t", 10);
  const Clock::time_point before = Clock::now();
  apply_transfer_progress(node(), "t", Progress{Progress::Start{0, 10}});
  const node::RateWindow& window = entry("t").rate_window;
  EXPECT_TRUE(window.samples.empty());
  EXPECT_EQ(window.sum_low, 0u);
  ASSERT_TRUE(window.run_start.has_value());
  EXPECT_GE(*window.run_start, before);
}

// The samples of a run go when it stops, by a report or by the engine.
TEST_F(TransferTable, ARunThatStopsKeepsNoRateSamples) {
  // Two of these stop the run through apply_transfer_progress and two through set_transfer_state.
  // Each starts from an active row holding two samples.
  const std::function<void()> stops[] = {
      [&] { apply_transfer_progress(node(), "t", Progress{Progress::State{State::kInterrupted}}); },
      [&] { apply_transfer_progress(node(), "t", Progress{Progress::State{State::kDone}}); },
      [&] { set_transfer_state(node(), "t", State::kInterrupted, "why"); },
      [&] { set_transfer_state(node(), "t", State::kFailed, "why"); },
  };
  for (const auto& stop : stops) {
    insert("t", State::kActive);
    add_transfer_bytes(node(), "t", 10);
    add_transfer_bytes(node(), "t", 10);
    ASSERT_EQ(entry("t").rate_window.samples.size(), 2u);
    stop();
    EXPECT_TRUE(entry("t").rate_window.samples.empty());
    EXPECT_EQ(entry("t").rate_window.sum_low, 0u);
    EXPECT_EQ(entry("t").row.bps, 0u);
    // emplace keeps an existing key, so the row must go before insert can make it afresh.
    node().transfers.lock()->erase("t");
  }
  // Reports that do not stop it keep them.
  insert("t", State::kActive);
  add_transfer_bytes(node(), "t", 10);
  // Active is below interrupted, and FileDone changes no state, so neither resets the window: the
  // one sample stays.
  apply_transfer_progress(node(), "t", Progress{Progress::State{State::kActive}});
  apply_transfer_progress(node(), "t", Progress{Progress::FileDone{}});
  EXPECT_EQ(entry("t").rate_window.samples.size(), 1u);
}

TEST_F(TransferTable, ByteAndFileReportsAreThrottled) {
  insert("t", State::kActive);
  // With the last publication an hour ahead, may_publish is false, because now reads earlier.
  entry("t").last_event = Clock::now() + 1h;  // as if just published
  apply_transfer_progress(node(), "t", Progress{Progress::Bytes{10}});
  apply_transfer_progress(node(), "t", Progress{Progress::CurrentFile{"top/b"}});
  apply_transfer_progress(node(), "t", Progress{Progress::FileDone{}});
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(entry("t").row.done_bytes, 10u);
  EXPECT_EQ(entry("t").row.current_file, "top/b");
  EXPECT_EQ(entry("t").row.files_done, 1u);

  // The next report that publishes carries them all.
  apply_transfer_progress(node(), "t", Progress{Progress::Paths{{"/d/a"}}});
  std::vector<api::TransferSnapshot> rows = published();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].done_bytes, 10u);
  EXPECT_EQ(rows[0].current_file, "top/b");
  EXPECT_EQ(rows[0].files_done, 1u);

  // With last_event back at the epoch, the next byte report publishes at once.
  entry("t").last_event = Clock::time_point{};
  add_transfer_bytes(node(), "t", 5);
  ASSERT_EQ(published().size(), 1u);
}

TEST_F(TransferTable, UnknownTransfersAreLeftAlone) {
  apply_transfer_progress(node(), "none", Progress{Progress::State{State::kActive}});
  add_transfer_bytes(node(), "none", 5);
  // There is no row, so the interrupted check after the update finds nothing either and no expiry
  // task starts.
  set_transfer_state(node(), "none", State::kInterrupted, "why");
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(node().transfers.lock()->empty());
}

TEST_F(TransferTable, EndedRowsLeaveAfterTheRetentionUnlessTheyMovedOn) {
  insert("done", State::kActive);
  insert("revived", State::kActive);
  insert("waiting", State::kActive);
  insert("dropped", State::kActive, storage::Direction::kIn);
  insert("last", State::kActive);
  set_transfer_state(node(), "done", State::kDone, std::nullopt);
  set_transfer_state(node(), "revived", State::kFailed, "oops");
  // An outgoing interrupted row does not expire, so set_transfer_state starts no task for it.
  set_transfer_state(node(), "waiting", State::kInterrupted, "gone");
  set_transfer_state(node(), "dropped", State::kInterrupted, "connection closed");
  // Four rows, one per state change so far; last has not changed yet.
  std::vector<api::TransferSnapshot> rows = published();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].state, State::kDone);
  EXPECT_EQ(rows[0].error, std::nullopt);
  EXPECT_EQ(rows[0].current_file, "");
  EXPECT_EQ(rows[0].bps, 0u);
  EXPECT_EQ(rows[1].error, "oops");
  EXPECT_EQ(rows[2].state, State::kInterrupted);

  // Moves the row back to connecting, a state that does not expire, so its task leaves it when it
  // looks.
  apply_transfer_progress(node(), "revived", Progress{Progress::State{State::kConnecting}});
  // Canceled is final, so last gets its own expiry task, started after all the others.
  set_transfer_state(node(), "last", State::kCanceled, std::nullopt);
  // Expiry tasks of one length run in the order they started: once the last is done, every
  // earlier one has looked at its row.
  engines_.run_until([&] { return !has("last"); });
  EXPECT_FALSE(has("done"));
  EXPECT_TRUE(has("revived"));
  EXPECT_TRUE(has("waiting")) << "a send waits for its next attempt";
  EXPECT_FALSE(has("dropped")) << "a receive whose sender went away";
}

}  // namespace
}  // namespace vq::transfer
