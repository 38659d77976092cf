// The local times of conversation entries: the day label of a day rule and the time before a
// message, in the computer's time zone (TZ and the system's zone files, through localtime_r).
//
//   Today / Yesterday / "Mon 5 Feb 2024"      day labels, English whatever the locale
//   "09:05 "                                  the time before a message, 6 columns
//
// Threads: any (localtime_r); the labels of one frame come from one DayLabels.
#ifndef VQ_CLI_TUI_LOCAL_TIME_H_
#define VQ_CLI_TUI_LOCAL_TIME_H_

#include <cstdint>
#include <ctime>
#include <string>

namespace vq::tui {

// The local date and time of `ts_ms` (milliseconds since the Unix epoch), or of `now` when
// that falls outside the years 1 to 9999.
std::tm local_time(std::int64_t ts_ms, std::time_t now);

// Whether `a` and `b` fall on the same date.
bool same_day(const std::tm& a, const std::tm& b);

// "%H:%M " of `t`: hour and minute, two digits each, and a space.
std::string clock_text(const std::tm& t);

// Day labels against one "today".
class DayLabels {
 public:
  // Today is the local date of `now`.
  explicit DayLabels(std::time_t now);

  // "Today", "Yesterday", or the date as "%a %-d %b %Y" ("Mon 5 Feb 2024").
  std::string label(const std::tm& t) const;

 private:
  std::tm today_{};
  std::tm yesterday_{};
};

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_LOCAL_TIME_H_
