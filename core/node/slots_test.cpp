#include "core/node/slots.h"

#include <gtest/gtest.h>

#include <string>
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

// A claim from a key that holds none takes the oldest slot of all, whatever its key holds; a
// key that holds some is refused, so that it never takes the place of one of its own kind.
TEST(Slots, AFullSetDropsItsOldestSlotForAKeyThatHoldsNone) {
  Slots slots(4, {3});
  std::vector<std::string> dropped;
  std::vector<Slot> held;
  auto take = [&](const std::string& key, WhenFull when_full) {
    std::optional<Slot> slot = slots.take({{key}, when_full});
    if (!slot) return false;
    slot->on_displaced(
        [&dropped, key, n = held.size()] { dropped.push_back(key + std::to_string(n)); });
    held.push_back(std::move(*slot));
    return true;
  };
  for (const char* key : {"busy", "calm", "busy", "busy"})
    ASSERT_TRUE(take(key, WhenFull::kRefuse));
  struct Take {
    const char* key;
    WhenFull when_full;
    bool granted;
    std::vector<std::string> dropped;  // every slot displaced so far, in order
  };
  const Take takes[] = {
      {"new", WhenFull::kRefuse, false, {}},
      {"new", WhenFull::kDropOldest, true, {"busy0"}},
      {"new", WhenFull::kDropOldest, false, {"busy0"}},  // holds one now
      {"busy", WhenFull::kDropOldest, false, {"busy0"}},
      {"calm", WhenFull::kDropOldest, false, {"busy0"}},
      {"third", WhenFull::kDropOldest, true, {"busy0", "calm1"}},
      {"fourth", WhenFull::kDropOldest, true, {"busy0", "calm1", "busy2"}},
  };
  for (const Take& t : takes) {
    SCOPED_TRACE(t.key);
    EXPECT_EQ(take(t.key, t.when_full), t.granted);
    EXPECT_EQ(dropped, t.dropped);
    EXPECT_EQ(slots.held(), 4u);
  }
  EXPECT_EQ(slots.held("busy"), 1u);
  EXPECT_EQ(slots.held("calm"), 0u);
  EXPECT_EQ(slots.live(), 7u) << "the displaced ones are not given back yet";

  held[0].release();  // a displaced slot given back changes no count
  EXPECT_EQ(slots.held(), 4u);
  EXPECT_EQ(slots.live(), 6u);
  held.clear();
  EXPECT_EQ(slots.held(), 0u);
  EXPECT_EQ(slots.live(), 0u);
  EXPECT_EQ(dropped.size(), 3u) << "nothing is told of a slot given back";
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
  EXPECT_FALSE(slots.take({{"new"}, WhenFull::kRefuse}));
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
