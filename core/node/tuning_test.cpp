/*
 * Checks the clamped lookups of tuning.h against the default tables. Each count below a table's
 * length picks its own entry, and any larger count, up to the type's maximum, picks the last one.
 */
#include "core/node/tuning.h"

#include <gtest/gtest.h>

namespace vq::node {
namespace {

using std::chrono::milliseconds;

TEST(ReconnectDelay, GrowsThenStaysAtTheLastStep) {
  Tuning t;
  const milliseconds expected[] = {milliseconds{2'000},  milliseconds{5'000},
                                   milliseconds{15'000}, milliseconds{30'000},
                                   milliseconds{60'000}, milliseconds{60'000}};
  for (std::uint64_t attempts = 0; attempts < 6; ++attempts) {
    EXPECT_EQ(reconnect_delay(t, attempts), expected[attempts]) << attempts;
  }
  // The largest count is only compared with the last index, 4, and never added to, so it still
  // gives the last entry.
  EXPECT_EQ(reconnect_delay(t, UINT64_MAX), milliseconds{60'000});
}

TEST(SendRetryDelay, DoublesFromTwentySecondsUpToFiveMinutes) {
  Tuning t;
  // Interruption 1 reads entry 0, so each case sits one index behind its count.
  const std::pair<std::uint32_t, milliseconds> cases[] = {
      {1, milliseconds{20'000}},           {2, milliseconds{40'000}},  {3, milliseconds{80'000}},
      {4, milliseconds{160'000}},          {5, milliseconds{300'000}}, {6, milliseconds{300'000}},
      {UINT32_MAX, milliseconds{300'000}},
  };
  for (const auto& [interruptions, delay] : cases) {
    EXPECT_EQ(send_retry_delay(t, interruptions), delay) << interruptions;
  }
}

}  // namespace
}  // namespace vq::node
