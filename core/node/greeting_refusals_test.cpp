#include "core/node/greeting_refusals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vq::node {
namespace {

using namespace std::chrono_literals;

// Refusals at these times, with a gap of a minute: the first is told at once, the others only
// once a minute has passed since the last notice, each notice with every refusal since the one
// before.
TEST(GreetingRefusals, AreToldAtMostOncePerGapWithHowManyCameMeanwhile) {
  struct Refusal {
    std::chrono::milliseconds at;
    std::optional<RefusalsToTell> told;
  };
  const Refusal refusals[] = {
      {0ms, RefusalsToTell{1, std::nullopt}},
      {10ms, std::nullopt},
      {59'999ms, std::nullopt},
      {60'000ms, RefusalsToTell{3, 60s}},
      {61'000ms, std::nullopt},
      {200'500ms, RefusalsToTell{2, 140s}},
  };
  GreetingRefusals counted;
  const std::chrono::steady_clock::time_point start{};
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.at.count());
    std::optional<RefusalsToTell> due = note_refusal(counted, start + r.at, 60s);
    ASSERT_EQ(due.has_value(), r.told.has_value());
    if (due) {
      EXPECT_EQ(due->count, r.told->count);
      EXPECT_EQ(due->over, r.told->over);
    }
  }
}

TEST(GreetingRefusals, TheNoticeSaysHowManyAndWhereTheyCameFrom) {
  struct Case {
    RefusalsToTell told;
    std::vector<std::pair<std::string, std::size_t>> busiest;
    const char* notice;
  };
  const Case cases[] = {
      {{1, std::nullopt},
       {{"10.0.0.7", 8}},
       "Every greeting slot is held: 1 connection turned away. The addresses holding the most "
       "greetings: 10.0.0.7 (8)."},
      {{4512, 61s},
       {{"10.0.0.7", 8}, {"10.0.0.9", 8}, {"10.0.0.8", 2}},
       "Every greeting slot is held: 4512 connections turned away in the last 61 s. The "
       "addresses holding the most greetings: 10.0.0.7 (8), 10.0.0.9 (8), 10.0.0.8 (2)."},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_notice(c.told, c.busiest), c.notice);
}

}  // namespace
}  // namespace vq::node
