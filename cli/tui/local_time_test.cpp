/*
 * Checks clock text and day labels in fixed time zones, set by ScopedZone for each test and
 * written out in full so no zone files are read. kMonday is 09:05 UTC, a time that lands on Monday
 * both in UTC and in Auckland summer time, so times a few hours either side test the date edges.
 */
#include "cli/tui/local_time.h"

#include <gtest/gtest.h>

#include <limits>

#include "cli/tui/test_app.h"

namespace vq::tui {
namespace {

// Mon 5 Feb 2024 09:05:00 UTC.
constexpr std::time_t kMonday = 1707123900;
// One day in milliseconds.
constexpr std::int64_t kOneDayMs = 86'400'000;

class InZone : public ::testing::Test {
 protected:
  explicit InZone(const char* zone = "UTC") : zone_(zone) {}
  testing::ScopedZone zone_;
};

TEST_F(InZone, ClockTextIsHourAndMinute) {
  EXPECT_EQ(clock_text(local_time(std::int64_t{kMonday} * 1000, 0)), "09:05 ");
  EXPECT_EQ(clock_text(local_time(0, 0)), "00:00 ");
}

TEST_F(InZone, DayLabelsSayTodayYesterdayOrTheDate) {
  const DayLabels labels(kMonday);
  const std::int64_t now_ms = std::int64_t{kMonday} * 1000;
  EXPECT_EQ(labels.label(local_time(now_ms, kMonday)), "Today");
  // 9 h 5 min before 09:05 is midnight, still Today; one millisecond earlier is Sunday.
  EXPECT_EQ(labels.label(local_time(now_ms - 9 * 3'600'000 - 300'000, kMonday)), "Today");
  EXPECT_EQ(labels.label(local_time(now_ms - 9 * 3'600'000 - 300'001, kMonday)), "Yesterday");
  EXPECT_EQ(labels.label(local_time(now_ms - 2 * kOneDayMs, kMonday)), "Sat 3 Feb 2024");
  EXPECT_EQ(labels.label(local_time(now_ms + kOneDayMs, kMonday)), "Tue 6 Feb 2024");
  EXPECT_EQ(labels.label(local_time(0, kMonday)), "Thu 1 Jan 1970");
}

TEST_F(InZone, ATimeOutOfRangeIsNow) {
  const DayLabels labels(kMonday);
  const std::tm t = local_time(std::numeric_limits<std::int64_t>::max(), kMonday);
  EXPECT_EQ(labels.label(t), "Today");
  EXPECT_EQ(clock_text(t), "09:05 ");
  // The first millisecond of year 10000 in UTC; it falls back to now, while one millisecond less
  // is the last of 9999.
  constexpr std::int64_t kYear10000 = 253'402'300'800'000;
  EXPECT_EQ(labels.label(local_time(kYear10000, kMonday)), "Today");
  EXPECT_EQ(labels.label(local_time(kYear10000 - 1, kMonday)), "Fri 31 Dec 9999");
  // The smallest value is out of range too and shows as now.
  EXPECT_EQ(labels.label(local_time(std::numeric_limits<std::int64_t>::min(), kMonday)), "Today");
}

class InAuckland : public InZone {
 protected:
  // New Zealand time written out, so no zone files are needed.
  InAuckland() : InZone("NZST-12NZDT,M9.5.0,M4.1.0/3") {}
};

TEST_F(InAuckland, LabelsFollowTheLocalDate) {
  // 09:05 UTC is 22:05 in Auckland (summer time, UTC+13), still Monday there.
  const DayLabels labels(kMonday);
  const std::int64_t now_ms = std::int64_t{kMonday} * 1000;
  EXPECT_EQ(clock_text(local_time(now_ms, kMonday)), "22:05 ");
  // Two hours after 22:05 is 00:05 on Tuesday there.
  EXPECT_EQ(labels.label(local_time(now_ms + 2 * 3'600'000, kMonday)), "Tue 6 Feb 2024");
  // 22 h 5 min before 22:05 is local midnight; one millisecond more falls on Sunday.
  EXPECT_EQ(labels.label(local_time(now_ms - 22 * 3'600'000 - 300'001, kMonday)), "Yesterday");
}

}  // namespace
}  // namespace vq::tui
