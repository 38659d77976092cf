#include "core/node/slots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vq::node {
namespace {

using WhenFull = Slots::WhenFull;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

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
// holds the most; a key that holds some takes the place of its own oldest, never another's, so
// that it never pushes its way in again and again.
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
      {"new", WhenFull::kDropFurthestBehind, true, {"busy0", "new4"}},  // holds one now
      {"busy", WhenFull::kDropFurthestBehind, true, {"busy0", "new4", "busy2"}},
      {"calm", WhenFull::kDropFurthestBehind, true, {"busy0", "new4", "busy2", "calm1"}},
      {"third", WhenFull::kDropFurthestBehind, true, {"busy0", "new4", "busy2", "calm1", "busy3"}},
      {"fourth",
       WhenFull::kDropFurthestBehind,
       true,
       {"busy0", "new4", "busy2", "calm1", "busy3", "new5"}},
  };
  for (const Take& t : takes) {
    SCOPED_TRACE(t.key);
    EXPECT_EQ(take(t.key, t.when_full), t.granted);
    EXPECT_EQ(dropped, t.dropped);
    EXPECT_EQ(slots.held(), 4u);
  }
  EXPECT_EQ(slots.held("busy"), 1u);
  EXPECT_EQ(slots.held("new"), 0u);
  EXPECT_EQ(slots.live(), 10u) << "the displaced ones are not given back yet";

  held[0].release();  // a displaced slot given back changes no count
  EXPECT_EQ(slots.held(), 4u);
  EXPECT_EQ(slots.live(), 9u);
  held.clear();
  EXPECT_EQ(slots.held(), 0u);
  EXPECT_EQ(slots.live(), 0u);
  EXPECT_EQ(dropped.size(), 6u) << "nothing is told of a slot given back";
}

// Which slot a claim displaces, from sets whose holders have made steps (Slot::advance): the
// fewest steps first, then the key holding the most, then the oldest, of its own key's when the
// claim's key holds some; a claim that may not displace is refused and leaves every slot as it
// was.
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
      {{{"a", 0}, {"b", 2}, {"b", 1}, {"c", 0}}, "b", 2, "a key holding some: only its own"},
      {{{"a", 0}, {"b", 1}, {"b", 1}, {"c", 1}}, "b", 1, "its own oldest among equals"},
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

// A refused claim says why: a key at its maximum, a cooling key finding only the reserve free,
// or every slot held; and the keys holding the most are listed, the most first, equals by their
// text.
TEST(Slots, ARefusalSaysWhyAndTheBusiestKeysAreListed) {
  ChurnRules rules;
  rules.cooling = 1h;
  rules.reserve = 1;
  Slots slots(4, {2}, rules);
  slots.take({{"x"}});  // given back unfinished: x cools
  ASSERT_TRUE(slots.cools("x"));
  // Whether `key` is refused for `why`; what `take` set is checked, never what was there.
  auto refused_for = [&slots](const char* key, Slots::Refusal why) {
    Slots::Refusal said =
        why == Slots::Refusal::kKeyFull ? Slots::Refusal::kNoRoom : Slots::Refusal::kKeyFull;
    return !slots.take({{key}}, &said) && said == why;
  };
  std::vector<Slot> held;
  for (const char* key : {"b", "a", "a"}) held.push_back(*slots.take({{key}}));
  EXPECT_TRUE(refused_for("a", Slots::Refusal::kKeyFull));
  EXPECT_TRUE(refused_for("x", Slots::Refusal::kReserved)) << "one is free, but left to others";
  held.push_back(*slots.take({{"c"}}));
  EXPECT_TRUE(refused_for("d", Slots::Refusal::kNoRoom));
  EXPECT_TRUE(refused_for("x", Slots::Refusal::kNoRoom));
  using Busiest = std::vector<std::pair<std::string, std::size_t>>;
  EXPECT_EQ(slots.busiest(2), (Busiest{{"a", 2}, {"b", 1}}));
  EXPECT_EQ(slots.busiest(9), (Busiest{{"a", 2}, {"b", 1}, {"c", 1}}));
  held.clear();
  EXPECT_EQ(slots.busiest(9), Busiest{});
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

// A pool with the greeting's rules, on a clock of the test's own that only `pass` moves.
class ChurnTest : public ::testing::Test {
 protected:
  static constexpr milliseconds kCooling = 60s;

  // A pool of `total` slots, `per_key` per key, with `reserve` left to keys that do not cool.
  // The slot of a key that stepped last is spared while it is held, or for `fair_chance` (0:
  // every slot judged at once, for a test that weighs what cools, not who is spared).
  Slots& pool(std::size_t total, std::size_t per_key, std::size_t reserve,
              milliseconds forgiveness = {},
              std::optional<milliseconds> fair_chance = std::nullopt) {
    ChurnRules rules;
    rules.fair_chance = fair_chance;
    rules.cooling = kCooling;
    rules.forgiveness = forgiveness;
    rules.reserve = reserve;
    rules.cooling_kept = 4096;
    rules.clock = [now = now_] { return *now; };
    slots_.emplace(total, std::vector<std::size_t>{per_key}, std::move(rules));
    return *slots_;
  }
  void pass(milliseconds d) { *now_ += d; }
  milliseconds now() const {
    return std::chrono::duration_cast<milliseconds>(now_->time_since_epoch());
  }

  // A claim of a greeting from `key`.
  std::optional<Slot> greet(const std::string& key) {
    return slots_->take({{key}, WhenFull::kDropFurthestBehind});
  }

  std::shared_ptr<std::chrono::steady_clock::time_point> now_ =
      std::make_shared<std::chrono::steady_clock::time_point>();
  std::optional<Slots> slots_;
};

// When every slot is held, the one slot of each key that stepped last (taken or advanced) is
// spared for as long as it is held, however long ago that was; every other slot of a key is
// weighed at once. A claim that finds none to weigh is refused; one from a key that holds some
// weighs only its own, the one that stepped last among them: it is about to be its key's last.
TEST_F(ChurnTest, OnlyTheLastSlotOfAKeyToStepIsSparedAndForAsLongAsItIsHeld) {
  constexpr int kRefused = -1;
  constexpr int kAnHour = 3'600'000;
  struct Held {
    const char* key;
    int taken_ms;
    int advanced_ms;  // -1: never
  };
  struct Case {
    const char* name;
    std::vector<Held> held;  // in the order taken; four fill the pool
    int claim_ms;
    int gives_way;  // the index in `held`, or kRefused
    const char* claim = "new";
  };
  const Case cases[] = {
      {"every one the last of its key, however long ago it stepped",
       {{"a", 0, -1}, {"b", 0, 2'500}, {"c", 0, -1}, {"d", 0, -1}},
       kAnHour,
       kRefused},
      {"only the last of a key to step is spared",
       {{"a", 0, 300}, {"a", 0, 200}, {"b", 0, -1}, {"c", 0, -1}},
       500,
       1},
      {"of a key's slots stepping together, the newest",
       {{"a", 0, -1}, {"a", 0, -1}, {"a", 0, -1}, {"b", 0, -1}},
       500,
       0},
      {"of those weighed, the one that made fewest steps",
       {{"a", 0, 100}, {"a", 0, 200}, {"a", 0, -1}, {"b", 0, -1}},
       500,
       2},
      {"a key holding some weighs only its own",
       {{"b", 0, -1}, {"b", 0, -1}, {"a", 0, -1}, {"a", 100, -1}},
       500,
       2,
       "a"},
      {"its own last to step among them",
       {{"a", 0, -1}, {"b", 0, -1}, {"c", 0, -1}, {"d", 0, -1}},
       500,
       0,
       "a"},
      {"its own that made fewest, though it stepped last",
       {{"a", 0, 100}, {"a", 200, -1}, {"b", 0, -1}, {"c", 0, -1}},
       kAnHour,
       1,
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slots& slots = pool(4, 4, 0);
    *now_ = {};
    // Every taking and step in the order of its time.
    std::multimap<int, std::function<void()>> script;
    std::vector<std::optional<Slot>> held(c.held.size());
    std::vector<std::size_t> dropped;
    for (std::size_t i = 0; i < c.held.size(); ++i) {
      script.emplace(c.held[i].taken_ms, [&, i] {
        held[i] = greet(c.held[i].key);
        ASSERT_TRUE(held[i]);
        held[i]->on_displaced([&dropped, i] { dropped.push_back(i); });
      });
      if (c.held[i].advanced_ms >= 0) {
        script.emplace(c.held[i].advanced_ms, [&, i] { held[i]->advance(); });
      }
    }
    for (auto& [at, step] : script) {
      pass(milliseconds(at) - now());
      step();
    }
    pass(milliseconds(c.claim_ms) - now());
    std::optional<Slot> claimed = greet(c.claim);
    EXPECT_EQ(claimed.has_value(), c.gives_way != kRefused);
    std::vector<std::size_t> gave_way;
    if (c.gives_way != kRefused) gave_way.push_back(static_cast<std::size_t>(c.gives_way));
    EXPECT_EQ(dropped, gave_way);
    EXPECT_EQ(slots.held(), 4u);
  }
}

// Where a fair chance is set, the slot of a key that stepped last is spared only that long after
// its coming or its last step.
TEST_F(ChurnTest, WhereAFairChanceIsSetTheLastToStepIsSparedOnlyThatLong) {
  struct Case {
    const char* name;
    int advanced_ms;  // -1: never
    int claim_ms;
    bool spared;
  };
  const Case cases[] = {
      {"within it of its coming", -1, 999, true},
      {"once it has passed", -1, 1'000, false},
      {"a step starts it again", 600, 1'599, true},
      {"and it passes again", 600, 1'600, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pool(1, 1, 0, {}, 1s);
    *now_ = {};
    std::optional<Slot> held = greet("a");
    ASSERT_TRUE(held);
    if (c.advanced_ms >= 0) {
      pass(milliseconds(c.advanced_ms));
      held->advance();
    }
    pass(milliseconds(c.claim_ms) - now());
    EXPECT_EQ(greet("new").has_value(), !c.spared);
  }
}

// A key whose slot was pushed out, or given back before it finished, cools: it pushes out no
// one and leaves the reserve to keys that do not, but takes a slot beyond the reserve; a key
// whose slot finished does not cool. Once its cooling is over it may push out again.
TEST_F(ChurnTest, AKeyPushedOutOrGivingUpCoolsAndOneThatFinishedDoesNot) {
  struct Case {
    const char* how;
    // Ends the slot held by "a"; what is taken meanwhile goes to `others`.
    std::function<void(std::optional<Slot>& a, std::vector<std::optional<Slot>>& others)> ends;
    bool cools;
  };
  const Case cases[] = {
      {"pushed out",
       [this](std::optional<Slot>&, std::vector<std::optional<Slot>>& others) {
         others.push_back(greet("pusher"));
         ASSERT_TRUE(others.back());
       },
       true},
      {"given back before it finished",
       [](std::optional<Slot>& a, std::vector<std::optional<Slot>>&) { a.reset(); }, true},
      {"given back once finished",
       [](std::optional<Slot>& a, std::vector<std::optional<Slot>>&) {
         a->finish();
         a.reset();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Slots& slots = pool(4, 4, 1, {}, 0ms);
    *now_ = {};
    std::optional<Slot> a = greet("a");
    std::vector<std::optional<Slot>> others;
    for (const char* key : {"b", "c", "d"}) others.push_back(greet(key));
    c.ends(a, others);
    EXPECT_EQ(slots.cools("a"), c.cools);
    // Every slot held again: "a" holds none.
    while (slots.held() < 4) others.push_back(greet("e" + std::to_string(others.size())));
    std::optional<Slot> pushing = greet("a");
    EXPECT_EQ(pushing.has_value(), !c.cools) << "a cooling key pushes out no one";
    if (pushing) pushing->finish();
    pushing.reset();
    while (slots.held() < 4) others.push_back(greet("f" + std::to_string(others.size())));
    // One slot free, the reserve: the last taken, which nothing displaced since, is given back.
    auto give_back_last = [&others] {
      others.back()->finish();
      others.pop_back();
    };
    give_back_last();
    std::optional<Slot> in_reserve = greet("a");
    EXPECT_EQ(in_reserve.has_value(), !c.cools) << "a cooling key leaves the reserve";
    if (!in_reserve) {
      give_back_last();
      EXPECT_TRUE(greet("a")) << "beyond the reserve a cooling key is let in";
      EXPECT_TRUE(greet("g")) << "and leaves the reserve to another";
      pass(kCooling);
      EXPECT_FALSE(slots.cools("a"));
    }
  }
}

// A key's first slot to end unfinished within `forgiveness`, given back or pushed out, leaves
// it as it was; its second makes it cool. A slot that finished counts for neither, and once the
// forgiveness has passed the next is forgiven again.
TEST_F(ChurnTest, AKeysFirstUnfinishedEndInAWhileIsForgiven) {
  constexpr milliseconds kForgiveness = 60s;
  enum class End { kGivenBack, kPushedOut, kFinished };
  struct Step {
    milliseconds at;
    End how;
    bool cools;  // after it
  };
  const Step steps[] = {
      {0s, End::kGivenBack, false}, {1s, End::kPushedOut, true},  {70s, End::kGivenBack, false},
      {71s, End::kFinished, false}, {72s, End::kGivenBack, true},
  };
  Slots& slots = pool(4, 4, 1, kForgiveness, 0ms);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    pass(step.at - now());
    std::optional<Slot> a = greet("a");
    ASSERT_TRUE(a);
    switch (step.how) {
      case End::kGivenBack:
        a.reset();
        break;
      case End::kFinished:
        a->finish();
        a.reset();
        break;
      case End::kPushedOut: {
        std::vector<std::optional<Slot>> others;
        for (const char* key : {"b", "c", "d"}) others.push_back(greet(key));
        bool pushed_out = false;
        a->on_displaced([&pushed_out] { pushed_out = true; });
        others.push_back(greet("pusher"));
        ASSERT_TRUE(pushed_out);
        for (std::optional<Slot>& other : others) other->finish();
        break;
      }
    }
    EXPECT_EQ(slots.cools("a"), step.cools);
  }
}

}  // namespace
}  // namespace vq::node
