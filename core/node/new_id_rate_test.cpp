#include "core/node/new_id_rate.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::node {
namespace {

using std::chrono::seconds;

TEST(NewIdRate, BoundsTheNewIdsOfEachAddressOverTheWindow) {
  NewIdRate rate(2, seconds(60), 8);
  const NewIdRate::Clock::time_point t0{};
  struct Take {
    const char* address;
    const char* id;
    int at_s;
    bool granted;
  };
  const Take takes[] = {
      {"a", "1", 0, true},   {"a", "2", 10, true}, {"a", "3", 20, false},  // two new ids
      {"a", "1", 30, true},                                                // not new
      {"b", "3", 20, true},                                                // counted apart
      {"a", "3", 59, false}, {"a", "3", 60, true},  // "1" has left the window
      {"a", "1", 65, false},                        // and is new again
      {"a", "2", 69, true},  {"a", "4", 70, true},
  };
  for (const Take& t : takes) {
    SCOPED_TRACE(std::string(t.address) + " " + t.id + " at " + std::to_string(t.at_s));
    EXPECT_EQ(rate.take(t.address, t.id, t0 + seconds(t.at_s)), t.granted);
  }
}

TEST(NewIdRate, AReleasedIdNoLongerCountsYetStillPasses) {
  NewIdRate rate(2, seconds(60), 8);
  const NewIdRate::Clock::time_point t0{};
  EXPECT_TRUE(rate.take("a", "1", t0));
  EXPECT_TRUE(rate.take("a", "2", t0));
  EXPECT_FALSE(rate.take("a", "3", t0));
  rate.release("b", "1", t0);  // counted elsewhere: nothing freed here
  EXPECT_FALSE(rate.take("a", "3", t0));
  rate.release("a", "1", t0);
  EXPECT_TRUE(rate.take("a", "1", t0 + seconds(1))) << "a redial is not counted again";
  EXPECT_TRUE(rate.take("a", "3", t0 + seconds(2)));
  EXPECT_FALSE(rate.take("a", "4", t0 + seconds(3))) << "2 and 3 are still there";
}

TEST(NewIdRate, AnIdReleasedBeforeItWasCountedPassesWithoutCounting) {
  // A device that dialled us was never counted; the redial after its session ended is no new id.
  NewIdRate rate(2, seconds(60), 8);
  const NewIdRate::Clock::time_point t0{};
  EXPECT_TRUE(rate.take("a", "1", t0));
  rate.release("a", "9", t0 + seconds(1));
  EXPECT_TRUE(rate.take("a", "9", t0 + seconds(2)));
  EXPECT_TRUE(rate.take("a", "2", t0 + seconds(3))) << "9 does not count";
  EXPECT_FALSE(rate.take("a", "3", t0 + seconds(4)));
  EXPECT_TRUE(rate.take("a", "9", t0 + seconds(60))) << "within the window from its release";
  // Then it is new again: it takes the place "1" left.
  EXPECT_TRUE(rate.take("a", "9", t0 + seconds(61)));
  EXPECT_FALSE(rate.take("a", "3", t0 + seconds(62))) << "2 and 9 are counted";
}

TEST(NewIdRate, KeepsABoundedNumberOfReleasedIds) {
  NewIdRate rate(1, seconds(60), 8);
  const NewIdRate::Clock::time_point t0{};
  for (std::size_t i = 0; i <= NewIdRate::kMaxReleasedIds; ++i) {
    std::string id = std::to_string(i);
    ASSERT_TRUE(rate.take("a", id, t0)) << id;
    rate.release("a", id, t0);
  }
  // The first released id was forgotten to keep the last: it is new again, and takes the one
  // place left while the last still passes.
  EXPECT_TRUE(rate.take("a", "0", t0));
  EXPECT_TRUE(rate.take("a", std::to_string(NewIdRate::kMaxReleasedIds), t0));
  EXPECT_FALSE(rate.take("a", "new", t0));
}

TEST(NewIdRate, ForgetsTheQuietestAddressWhenFull) {
  NewIdRate rate(1, seconds(60), 2);
  const NewIdRate::Clock::time_point t0{};
  EXPECT_TRUE(rate.take("a", "1", t0));
  EXPECT_TRUE(rate.take("b", "1", t0 + seconds(1)));
  EXPECT_FALSE(rate.take("b", "2", t0 + seconds(2)));
  EXPECT_TRUE(rate.take("c", "1", t0 + seconds(3)));  // "a" goes
  EXPECT_FALSE(rate.take("b", "3", t0 + seconds(4))) << "b was kept";
  EXPECT_TRUE(rate.take("a", "2", t0 + seconds(5))) << "a was forgotten";
}

}  // namespace
}  // namespace vq::node
