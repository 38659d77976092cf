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
  EXPECT_EQ(reconnect_delay(t, UINT64_MAX), milliseconds{60'000});
}

}  // namespace
}  // namespace vq::node
