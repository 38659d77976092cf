/*
 * Feeds record_rate_sample fixed timelines and checks the rate after the last sample. The first
 * test covers the young-run rule, the window edge, saturation and stalls; the second covers a long
 * run of millisecond samples.
 */
#include "core/transfer/rate_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq::transfer {
namespace {

using namespace std::chrono_literals;
using Clock = RateWindow::Clock;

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
  // Traced: at exactly 3 s the oldest sample stays, so 1,500 bytes over 3 s give 500. A nanosecond
  // later it goes, leaving 2,000 bytes over just over 2 s, which gives 999. After the stall, the
  // samples at 9 s and 9.1 s span only 100 ms, below kMinRateSpan, so the rate is 0.
  for (const auto& c : cases) {
    RateWindow window;
    // A case without a start leaves run_start empty, so its first sample sets it.
    if (c.run_start) window.run_start = t0 + *c.run_start;
    std::uint64_t bps = 0;
    for (const auto& [at, n] : c.samples) bps = record_rate_sample(window, t0 + at, n);
    EXPECT_EQ(bps, c.bps) << c.name;
  }
}

TEST(RecordRateSample, KeepsCountingAsMillisecondSamplesComeAndGo) {
  RateWindow window;
  const Clock::time_point t0{};
  std::uint64_t bps = 0;
  for (int ms = 0; ms <= 5000; ++ms) bps = record_rate_sample(window, t0 + ms * 1ms, 1000);
  EXPECT_EQ(window.samples.size(), 3001U);  // 2 s to 5 s, both ends included
  // The 3,001 samples of 1,000 bytes span exactly 3 s, which gives 1,000,333 after truncation.
  EXPECT_EQ(bps, 3'001'000U / 3);
}

}  // namespace
}  // namespace vq::transfer
