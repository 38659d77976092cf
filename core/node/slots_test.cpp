#include "core/node/slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq::node {
namespace {

using WhenFull = Slots::WhenFull;

TEST(Slots, BoundInAllAndPerKeyUntilGivenBack) {
  Slots slots(3, {2});
  std::vector<Slot> held;
  struct Take {
    const char* key;
    bool granted;
  };
  const Take takes[] = {{"a", true}, {"a", true}, {"a", false}, {"b", true}, {"c", false}};
  for (const Take& t : takes) {
    SCOPED_TRACE(t.key);
    std::optional<Slot> slot = slots.take({{t.key}});
    EXPECT_EQ(slot.has_value(), t.granted);
    if (slot) held.push_back(std::move(*slot));
  }
  EXPECT_EQ(slots.held(), 3u);
  EXPECT_EQ(slots.held("a"), 2u);

  held.front().release();
  held.front().release();  // once only
  EXPECT_EQ(slots.held("a"), 1u);
  std::optional<Slot> c = slots.take({{"c"}});
  ASSERT_TRUE(c);
  Slot moved = std::move(*c);
  c.reset();  // a moved-from slot counts nothing
  EXPECT_EQ(slots.held("c"), 1u);
  held.clear();
  EXPECT_EQ(slots.held(), 1u);
  moved = std::move(held.emplace_back(*slots.take({{"b"}})));
  EXPECT_EQ(slots.held(), 1u);
  EXPECT_EQ(slots.held("c"), 0u);
}

TEST(Slots, EveryKindOfKeyIsBoundOnItsOwn) {
  Slots slots(4, {2, 1});
  std::optional<Slot> first = slots.take({{"device", "10.0.0.1"}});
  ASSERT_TRUE(first);
  EXPECT_FALSE(slots.take({{"other device", "10.0.0.1"}})) << "the address holds its one";
  std::optional<Slot> second = slots.take({{"device", "10.0.0.2"}});
  ASSERT_TRUE(second);
  EXPECT_FALSE(slots.take({{"device", "10.0.0.3"}})) << "the device holds its two";
  EXPECT_EQ(slots.held("device"), 2u);
  EXPECT_EQ(slots.held("10.0.0.2", 1), 1u);
}

// The slots of the address that holds the most go first, oldest first; an address holding
// one fewer than the busiest, or as many, is refused, so two hosts never take turns.
TEST(Slots, AFullSetDropsTheOldestSlotOfTheBusiestKey) {
  Slots slots(6, {4});
  std::vector<int> dropped;
  std::vector<Slot> held;
  for (int i = 0; i < 6; ++i) {
    const char* key = i < 4 ? "busy" : "calm";
    held.push_back(*slots.take({{key}, WhenFull::kDropBusiest}));
    held.back().on_displaced([&dropped, i] { dropped.push_back(i); });
  }
  EXPECT_FALSE(slots.take({{"new"}})) << "a claim that does not displace is refused";

  std::optional<Slot> newcomer = slots.take({{"new"}, WhenFull::kDropBusiest});
  ASSERT_TRUE(newcomer);
  EXPECT_EQ(dropped, std::vector<int>{0});
  EXPECT_EQ(slots.held("busy"), 3u);
  EXPECT_EQ(slots.held(), 6u);
  EXPECT_EQ(slots.live(), 7u) << "the displaced one is not given back yet";

  std::optional<Slot> second = slots.take({{"new"}, WhenFull::kDropBusiest});
  ASSERT_TRUE(second);
  EXPECT_EQ(dropped, (std::vector<int>{0, 1}));
  // busy 2, calm 2, new 2: a key holding one fewer than the busiest is refused; one holding
  // none takes the oldest slot among the busiest keys.
  EXPECT_FALSE(slots.take({{"new"}, WhenFull::kDropBusiest}));
  EXPECT_FALSE(slots.take({{"calm"}, WhenFull::kDropBusiest}));
  std::optional<Slot> third = slots.take({{"third"}, WhenFull::kDropBusiest});
  ASSERT_TRUE(third);
  EXPECT_EQ(dropped, (std::vector<int>{0, 1, 2}));

  held[0].release();  // a displaced slot given back changes no count
  EXPECT_EQ(slots.held(), 6u);
  EXPECT_EQ(slots.live(), 8u);
  held.clear();
  EXPECT_EQ(slots.held(), 3u);
  EXPECT_EQ(slots.live(), 3u);
  EXPECT_EQ(dropped, (std::vector<int>{0, 1, 2})) << "nothing is told of a slot given back";
}

TEST(Slots, AFullSetDropsTheOldestSlotThatYields) {
  Slots slots(3, {3});
  std::vector<int> dropped;
  std::vector<Slot> held;
  const bool yields[] = {false, true, true};
  for (int i = 0; i < 3; ++i) {
    held.push_back(*slots.take({{"k" + std::to_string(i)}, WhenFull::kRefuse, yields[i]}));
    held.back().on_displaced([&dropped, i] { dropped.push_back(i); });
  }
  EXPECT_FALSE(slots.take({{"new"}, WhenFull::kDropBusiest}));
  for (int i = 0; i < 2; ++i) {
    std::optional<Slot> slot = slots.take({{"new"}, WhenFull::kDropYielding});
    ASSERT_TRUE(slot);
    held.push_back(std::move(*slot));
  }
  EXPECT_EQ(dropped, (std::vector<int>{1, 2}));
  EXPECT_FALSE(slots.take({{"new"}, WhenFull::kDropYielding})) << "none yields any more";
  EXPECT_EQ(slots.held("k0"), 1u);
  EXPECT_EQ(slots.held("new"), 2u);
}

}  // namespace
}  // namespace vq::node
