#include "core/node/slots.h"

#include <gtest/gtest.h>

#include <optional>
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

// A claim from a key that holds none takes, of slots as far along, the oldest of the key that
// holds the most; a key that holds some is refused, so that it never pushes its way in again
// and again.
TEST(Slots, AFullSetDropsASlotOfTheKeyHoldingTheMostForAKeyThatHoldsNone) {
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
      {"new", WhenFull::kDropFurthestBehind, true, {"busy0"}},
      {"new", WhenFull::kDropFurthestBehind, false, {"busy0"}},  // holds one now
      {"busy", WhenFull::kDropFurthestBehind, false, {"busy0"}},
      {"calm", WhenFull::kDropFurthestBehind, false, {"busy0"}},
      {"third", WhenFull::kDropFurthestBehind, true, {"busy0", "busy2"}},
      {"fourth", WhenFull::kDropFurthestBehind, true, {"busy0", "busy2", "calm1"}},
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

// Which slot a claim displaces, from sets whose holders have made steps (Slot::advance): the
// fewest steps first, then the key holding the most, then the oldest; a claim that may not
// displace is refused and leaves every slot as it was.
TEST(Slots, TheSlotFurthestBehindGivesWayFirst) {
  struct Held {
    const char* key;
    int steps;
  };
  constexpr int kRefused = -1;
  constexpr int kNoneGoes = -2;  // granted without displacing
  struct Case {
    std::vector<Held> held;  // oldest first; four make the set full
    const char* claim;
    int gives_way;  // which of `held` gave way to the claim, or kRefused, kNoneGoes
    const char* name;
    WhenFull when_full = WhenFull::kDropFurthestBehind;
  };
  const Case cases[] = {
      {{{"a", 1}, {"b", 2}, {"c", 0}, {"d", 0}}, "new", 2, "none made, before older ones"},
      {{{"a", 2}, {"b", 2}, {"c", 1}, {"d", 2}}, "new", 2, "then the fewest made"},
      {{{"a", 0}, {"b", 0}, {"b", 0}, {"c", 1}}, "new", 1, "then the key holding the most"},
      {{{"a", 1}, {"b", 2}, {"b", 2}, {"b", 2}}, "new", 0, "the most, spared further along"},
      {{{"a", 2}, {"b", 2}, {"c", 2}, {"d", 2}}, "new", 0, "then the oldest"},
      {{{"a", 0}, {"b", 1}, {"b", 1}, {"c", 1}}, "b", kRefused, "a key holding some"},
      {{{"a", 0}, {"b", 1}, {"c", 1}, {"d", 1}}, "a", kRefused, "though its own made none"},
      {{{"a", 0}, {"a", 0}, {"a", 0}}, "a", kRefused, "at its maximum, though one is free"},
      {{{"a", 0}, {"a", 0}, {"b", 0}}, "new", kNoneGoes, "one free: none goes"},
      {{{"a", 1}, {"b", 2}, {"c", 0}, {"d", 0}}, "new", kRefused, "kRefuse", WhenFull::kRefuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slots slots(4, {3});
    std::vector<std::size_t> dropped;
    std::vector<Slot> held;
    for (const Held& h : c.held) {
      std::optional<Slot> slot = slots.take({{h.key}});
      ASSERT_TRUE(slot);
      for (int step = 0; step < h.steps; ++step) slot->advance();
      slot->on_displaced([&dropped, n = held.size()] { dropped.push_back(n); });
      held.push_back(std::move(*slot));
    }
    std::optional<Slot> claimed = slots.take({{c.claim}, c.when_full});
    EXPECT_EQ(claimed.has_value(), c.gives_way != kRefused);
    std::vector<std::size_t> gave_way;
    if (c.gives_way >= 0) gave_way.push_back(static_cast<std::size_t>(c.gives_way));
    EXPECT_EQ(dropped, gave_way);
    EXPECT_EQ(slots.held(), c.held.size() + (c.gives_way == kNoneGoes ? 1 : 0));
  }
}

// A slot's steps end with it: one displaced or given back is advanced to no effect.
TEST(Slots, ASlotThatNoLongerCountsIsAdvancedToNoEffect) {
  Slots slots(2, {2});
  std::optional<Slot> displaced = slots.take({{"a"}});
  std::optional<Slot> released = slots.take({{"a"}});
  ASSERT_TRUE(displaced && released);
  std::optional<Slot> newer = slots.take({{"b"}, WhenFull::kDropFurthestBehind});
  ASSERT_TRUE(newer);
  released->release();
  displaced->advance();
  released->advance();
  EXPECT_EQ(slots.held(), 1u);
  EXPECT_EQ(slots.held("a"), 0u);
  EXPECT_EQ(slots.live(), 2u);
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
