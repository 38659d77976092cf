// RateWindow: the recent byte reports of one transfer, from which its rate is computed.
//
// Pure: no clock is read here; the caller passes the time of each report.
#ifndef VQ_CORE_TRANSFER_RATE_WINDOW_H_
#define VQ_CORE_TRANSFER_RATE_WINDOW_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

namespace vq::transfer {

// The rate is taken over the byte reports of this last stretch of time.
inline constexpr std::chrono::seconds kRateWindow{3};
// Once a run has lasted the window, samples spanning less than this give no rate: what is
// left after a stall is too little to say anything.
inline constexpr std::chrono::milliseconds kMinRateSpan{200};

// (monotonic time, bytes) samples, oldest first, and their exact sum, kept up to date as
// samples come and go so that a report costs the same however many a fast transfer has made
// lately.
struct RateWindow {
  using Clock = std::chrono::steady_clock;

  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;
  std::uint64_t sum_low = 0;   // the sum modulo 2^64
  std::uint64_t sum_high = 0;  // and its carries
  // When the bytes of this run of the transfer began to move; none before then. Until the
  // window has filled, the rate is taken over the whole run.
  std::optional<Clock::time_point> run_start;
};

// The rate after recording `n` bytes at `now` in `window`, in bytes per second, saturating:
// - while the run is younger than kRateWindow, every byte of the run over the time since its
//   start (a run without a start begins with its first sample, whose rate is 0);
// - after, the bytes of the samples of the last kRateWindow (one exactly that old stays) over
//   the time they span; 0 while that is less than kMinRateSpan.
std::uint64_t record_rate_sample(RateWindow& window, RateWindow::Clock::time_point now,
                                 std::uint64_t n);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RATE_WINDOW_H_
