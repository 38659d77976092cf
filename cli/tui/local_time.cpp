/*
 * Turns message timestamps into local broken-down times and formats them as an "HH:MM " clock or a
 * day label. local_time converts milliseconds, falling back to now outside years 1 to 9999;
 * DayLabels works out today and yesterday once, and label compares each time against both before
 * writing a full date.
 */
#include "cli/tui/local_time.h"

#include <limits>

namespace vq::tui {
namespace {

constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Expects 0 to 99; the % 10 keeps one digit each.
void two_digits(std::string& out, int n) {
  out += static_cast<char>('0' + n / 10 % 10);
  out += static_cast<char>('0' + n % 10);
}

}  // namespace

std::tm local_time(std::int64_t ts_ms, std::time_t now) {
  std::tm t{};
  // Rounds toward minus infinity: -1 ms gives 0 - 1 = -1 s, the second before the epoch, not 0.
  const std::int64_t seconds = ts_ms / 1000 - (ts_ms % 1000 < 0 ? 1 : 0);
  if (seconds >= std::numeric_limits<std::time_t>::min() &&
      seconds <= std::numeric_limits<std::time_t>::max()) {
    const auto at = static_cast<std::time_t>(seconds);
    // Years beyond four digits are no date a device could have meant.
    if (::localtime_r(&at, &t) != nullptr && t.tm_year >= 1 - 1900 && t.tm_year <= 9999 - 1900) {
      return t;
    }
  }
  ::localtime_r(&now, &t);
  return t;
}

bool same_day(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

std::string clock_text(const std::tm& t) {
  std::string out;
  two_digits(out, t.tm_hour);
  out += ':';
  two_digits(out, t.tm_min);
  out += ' ';
  return out;
}

DayLabels::DayLabels(std::time_t now) {
  ::localtime_r(&now, &today_);
  // Noon of the day before, normalised by mktime, is yesterday whatever daylight saving does.
  std::tm noon = today_;
  noon.tm_mday -= 1;
  noon.tm_hour = 12;
  noon.tm_min = 0;
  noon.tm_sec = 0;
  noon.tm_isdst = -1;
  const std::time_t before = ::mktime(&noon);
  ::localtime_r(&before, &yesterday_);
}

std::string DayLabels::label(const std::tm& t) const {
  if (same_day(t, today_)) return "Today";
  if (same_day(t, yesterday_)) return "Yesterday";
  // The remainders keep the indexes inside the tables.
  std::string out = kWeekdays[t.tm_wday % 7];
  out += ' ';
  out += std::to_string(t.tm_mday);
  out += ' ';
  out += kMonths[t.tm_mon % 12];
  out += ' ';
  out += std::to_string(t.tm_year + 1900);
  return out;
}

}  // namespace vq::tui
