#include "core/transfer/rate_window.h"

#include <cmath>
#include <limits>

namespace vq::transfer {

std::uint64_t record_rate_sample(RateWindow& window, RateWindow::Clock::time_point now,
                                 std::uint64_t n) {
  using Clock = RateWindow::Clock;
  window.samples.emplace_back(now, n);
  window.sum_low += n;
  if (window.sum_low < n) ++window.sum_high;
  while (window.samples.size() > 1 && now - window.samples.front().first > kRateWindow) {
    std::uint64_t gone = window.samples.front().second;
    if (window.sum_low < gone) --window.sum_high;
    window.sum_low -= gone;
    window.samples.pop_front();
  }
  if (!window.run_start) window.run_start = now;
  Clock::duration span = now - window.samples.front().first;
  if (now - *window.run_start < kRateWindow) {
    // The window has not filled yet and holds the whole run: its bytes over its time, so a
    // rate shows from the first report on.
    span = now - *window.run_start;
    if (span <= Clock::duration::zero()) return 0;
  } else if (span < kMinRateSpan) {
    return 0;
  }
  double bytes =
      std::ldexp(static_cast<double>(window.sum_high), 64) + static_cast<double>(window.sum_low);
  double rate = bytes / std::chrono::duration<double>(span).count();
  constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
  return rate >= kMax ? std::numeric_limits<std::uint64_t>::max()
                      : static_cast<std::uint64_t>(rate);
}

}  // namespace vq::transfer
