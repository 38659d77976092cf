#include "core/web/client_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::web {
namespace {

TEST(ConnectionGate, CapsPerAddressAndInAll) {
  ConnectionGate gate;
  std::vector<ConnectionGate::Admission> held;
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i) {
    auto admitted = gate.admit("10.0.0.5");
    ASSERT_TRUE(admitted);
    held.push_back(std::move(*admitted));
  }
  EXPECT_FALSE(gate.admit("10.0.0.5"));
  held.pop_back();  // one closes: room for one more
  auto again = gate.admit("10.0.0.5");
  ASSERT_TRUE(again);
  held.push_back(std::move(*again));

  for (std::size_t i = held.size(); i < kMaxConnections; ++i) {
    auto admitted = gate.admit("10.0.1." + std::to_string(i % 250));
    ASSERT_TRUE(admitted) << i;
    held.push_back(std::move(*admitted));
  }
  EXPECT_FALSE(gate.admit("10.0.2.1"));
  held.clear();
  EXPECT_TRUE(gate.admit("10.0.0.5"));
}

TEST(ConnectionGate, AdmissionsMayOutliveTheGate) {
  std::optional<ConnectionGate::Admission> kept;
  {
    ConnectionGate gate;
    kept = gate.admit("10.0.0.5");
  }
  kept.reset();  // must not touch freed counts
}

TEST(WrongPathThrottle, BurstThenOneEveryInterval) {
  WrongPathThrottle throttle;
  const auto t0 = WrongPathThrottle::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < kWrongPathBurst; ++i) {
    EXPECT_FALSE(throttle.refuses("10.0.0.5", t0)) << i;
    throttle.note_wrong_path("10.0.0.5", "/abcde", t0);
  }
  EXPECT_TRUE(throttle.refuses("10.0.0.5", t0));
  EXPECT_FALSE(throttle.refuses("10.0.0.6", t0));  // other addresses go on
  EXPECT_TRUE(throttle.refuses("10.0.0.5", t0 + kWrongPathInterval - std::chrono::milliseconds(1)));
  EXPECT_FALSE(throttle.refuses("10.0.0.5", t0 + kWrongPathInterval));
  throttle.note_wrong_path("10.0.0.5", "/abcdf/", t0 + kWrongPathInterval);
  EXPECT_TRUE(throttle.refuses("10.0.0.5", t0 + kWrongPathInterval));
  EXPECT_FALSE(throttle.refuses("10.0.0.5", t0 + kWrongPathBurst * 2 * kWrongPathInterval));
}

TEST(WrongPathThrottle, OnlyTokenShapedPathsCount) {
  WrongPathThrottle throttle;
  const auto t0 = WrongPathThrottle::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 100; ++i) {
    for (std::string_view path : {"/favicon.ico", "/", "", "/abcd", "/abcdef", "abcde"}) {
      throttle.note_wrong_path("10.0.0.5", path, t0);
    }
  }
  EXPECT_FALSE(throttle.refuses("10.0.0.5", t0));
  for (int i = 0; i < kWrongPathBurst; ++i) {
    throttle.note_wrong_path("10.0.0.5", "/abcde/upload", t0);
  }
  EXPECT_TRUE(throttle.refuses("10.0.0.5", t0));
}

TEST(WrongPathThrottle, KeepsABoundedTable) {
  WrongPathThrottle throttle;
  const auto t0 = WrongPathThrottle::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < kWrongPathBurst; ++i) throttle.note_wrong_path("victim", "/abcde", t0);
  ASSERT_TRUE(throttle.refuses("victim", t0));
  // Many addresses with a guess each push out the least burdened entries, never the
  // most burdened one.
  for (std::size_t i = 0; i < 3 * kMaxThrottledAddresses; ++i) {
    throttle.note_wrong_path("a" + std::to_string(i), "/abcde", t0);
  }
  EXPECT_TRUE(throttle.refuses("victim", t0));
}

}  // namespace
}  // namespace vq::web
