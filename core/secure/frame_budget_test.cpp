#include "core/secure/frame_budget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vq::secure {
namespace {

constexpr std::size_t kTotal = 100;
constexpr std::size_t kPerKey = 40;

struct Held {
  std::string key;
  bool yields;  // a new device
  std::size_t bytes;
};

// Shares of one budget holding `held` in this order (the last began last), each noting in
// `displaced` when it is displaced.
struct Holders {
  explicit Holders(const std::vector<Held>& held)
      : budget(std::make_shared<FrameBudget>(kTotal, kPerKey)) {
    for (std::size_t i = 0; i < held.size(); ++i) {
      shares.emplace_back(budget, held[i].key, held[i].yields);
      shares.back().on_displaced([this, i] { displaced.push_back(i); });
      EXPECT_TRUE(shares.back().grow(held[i].bytes)) << "setting up share " << i;
    }
  }
  std::shared_ptr<FrameBudget> budget;
  std::vector<BudgetShare> shares;
  std::vector<std::size_t> displaced;
};

// When a frame's next piece finds no room, it takes the room of frames of others, in an order
// that keeps one host from holding the budget and keeps saved devices ahead of new ones; or it
// fails and takes nothing.
TEST(FrameBudget, AGrowingFrameTakesRoomOnlyFromThoseThatMustGiveWay) {
  struct Case {
    const char* name;
    std::vector<Held> held;
    Held grower;
    bool grows;
    std::vector<std::size_t> displaced;  // indices into `held`, in the order they went
  };
  const Case cases[] = {
      {"room to spare", {{"a", true, 30}}, {"b", true, 40}, true, {}},
      {"one address holds no more than its part", {{"a", true, 30}}, {"a", true, 11}, false, {}},
      {"a saved device makes room among new devices of its own address",
       {{"a", true, 30}, {"a", false, 5}},
       {"a", false, 11},
       true,
       {0}},
      {"a saved device never takes a saved device's room for its address",
       {{"a", false, 30}},
       {"a", false, 11},
       false,
       {}},
      {"a short budget: the newest frame of the busiest address goes",
       {{"a", true, 20}, {"a", true, 20}, {"b", true, 30}, {"c", true, 25}},
       {"d", true, 10},
       true,
       {1}},
      {"an address that would then hold less than the busiest takes its room",
       {{"a", true, 35}, {"b", true, 35}, {"c", true, 25}},
       {"c", true, 9},
       true,
       {1}},
      {"an address that would then hold as much as the busiest does not",
       {{"a", true, 35}, {"b", true, 35}, {"c", true, 25}},
       {"c", true, 10},
       false,
       {}},
      {"a new device never takes a saved device's room",
       {{"a", false, 40}, {"b", false, 40}, {"c", false, 15}},
       {"d", true, 10},
       false,
       {}},
      {"a saved device takes a new device's room first, whatever its address holds",
       {{"a", false, 40}, {"b", true, 15}, {"c", false, 40}},
       {"d", false, 10},
       true,
       {1}},
      {"as many go as the room needs",
       {{"a", true, 20}, {"a", true, 20}, {"b", true, 10}, {"b", true, 10}, {"c", true, 35}},
       {"d", true, 30},
       true,
       {1, 4}},
      {"room that cannot be made takes nothing",
       {{"a", true, 25}, {"a", true, 10}, {"b", false, 40}, {"c", false, 22}},
       {"d", true, 30},
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holders h(c.held);
    std::size_t before = h.budget->available();
    BudgetShare grower(h.budget, c.grower.key, c.grower.yields);
    EXPECT_EQ(grower.grow(c.grower.bytes), c.grows);
    EXPECT_EQ(h.displaced, c.displaced);
    std::size_t freed = 0;
    for (std::size_t i : h.displaced) freed += c.held[i].bytes;
    EXPECT_EQ(h.budget->available(), before + freed - (c.grows ? c.grower.bytes : 0));
    EXPECT_LE(h.budget->held(c.grower.key), kPerKey);
  }
}

// A displaced share counts no more: what it held is free at once, it grows no further, and
// giving back or going takes nothing from the others. Its holder hears of it once, with the
// budget's lock released.
TEST(FrameBudget, ADisplacedShareCountsNoMore) {
  Holders h({{"a", true, 30}, {"b", false, 30}, {"c", false, 30}});
  std::size_t seen_available = 0;
  h.shares[0].on_displaced([&] {
    h.displaced.push_back(0);
    seen_available = h.budget->available();
  });
  BudgetShare grower(h.budget, "d", false);
  ASSERT_TRUE(grower.grow(20));
  EXPECT_EQ(h.displaced, std::vector<std::size_t>{0});
  EXPECT_EQ(seen_available, 20U);
  EXPECT_EQ(h.budget->held("a"), 0U);

  EXPECT_FALSE(h.shares[0].grow(1));
  h.shares[0].give_back();
  h.shares[0] = BudgetShare();
  EXPECT_EQ(h.budget->available(), 20U);
  EXPECT_EQ(h.displaced, std::vector<std::size_t>{0});

  grower.give_back();
  EXPECT_TRUE(grower.grow(kPerKey)) << "a share goes on after its frame was whole";
  grower = BudgetShare();
  EXPECT_EQ(h.budget->available(), 40U);
}

}  // namespace
}  // namespace vq::secure
