#include "core/node/bounded_waits.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vq::node {
namespace {

using namespace std::chrono_literals;
using TimePoint = BoundedWaits::TimePoint;

// Beyond its bound the table lets go the wait that ends first, and a wait that ended makes room
// before a live one does.
TEST(BoundedWaits, KeepsItsBoundLettingGoTheWaitEndingFirst) {
  BoundedWaits waits(2);
  const TimePoint t0{};
  waits.start("a", t0 + 30s, t0);
  waits.start("b", t0 + 10s, t0);
  waits.start("b", t0 + 5s, t0);  // a shorter wait does not cut one under way
  EXPECT_EQ(waits.ends("b", t0), t0 + 10s);
  waits.start("c", t0 + 20s, t0);
  EXPECT_FALSE(waits.waits("b", t0)) << "the one ending first made room";
  EXPECT_EQ(waits.ends("b", t0), t0);
  EXPECT_TRUE(waits.waits("a", t0));
  EXPECT_TRUE(waits.waits("c", t0 + 19s));
  EXPECT_FALSE(waits.waits("c", t0 + 20s));
  EXPECT_EQ(waits.ends("c", t0 + 25s), t0 + 25s) << "an ended wait ends now";
  waits.start("d", t0 + 40s, t0 + 25s);
  EXPECT_TRUE(waits.waits("a", t0 + 25s)) << "an ended wait made room, not a live one";
  EXPECT_TRUE(waits.waits("d", t0 + 25s));
}

}  // namespace
}  // namespace vq::node
