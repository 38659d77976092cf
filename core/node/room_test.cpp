/*
 * Checks choose_room against tables of cases, comparing both the ids that go, in their order, and
 * whether the asker fits. Make builds a one-unit holding, marks it through chained setters, and
 * converts to Holding, so a case can list its holdings in braces. The first table covers the bound
 * at an address and the bound in all. The second runs each pair of holdings at one address twice,
 * once over each bound, and expects the same one to go first.
 */
#include "core/node/room.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::node {
namespace {

// A holding of one unit at `address`, `age` old, with what tells it apart.
struct Make {
  Holding h;
  // Amount and frees both start at one, so unless weighs changes them, an address's count and the
  // count in all are plain counts of holdings.
  explicit Make(const char* id, const char* address, std::int64_t age) {
    h.id = id;
    h.address = address;
    h.age = age;
    h.amount = 1;
    h.frees = 1;
  }
  // Each setter sets one field and returns the same Make through the comma operator, so marks
  // chain after the constructor.
  Make& online() { return h.online = true, *this; }
  Make& under_way() { return h.under_way = true, *this; }
  Make& said() { return h.said = true, *this; }
  Make& stays() { return h.may_go = false, *this; }
  Make& weighs(std::uint64_t amount, std::uint64_t frees) {
    h.amount = amount;
    h.frees = frees;
    return *this;
  }
  // Being implicit lets brace lists of Make fill a std::vector<Holding>.
  operator Holding() const { return h; }  // NOLINT: reads as a list of holdings
};

// In the last case f1 counts 5 at F but frees only 2: the total of 2 + 1 + 2 + 3 = 8 drops to 6,
// exactly the bound.
TEST(Room, ChoosesFromTheAddressHoldingTheMostWhileItHoldsMoreThanTheAsker) {
  struct Case {
    const char* what;
    std::vector<Holding> held;
    Asking asking;
    RoomBounds bounds;
    std::vector<std::string> going;
    bool fits;
  };
  // Bounds read as all, per address, unattributed. In the flood case the total starts at 3 + 1 + 4
  // + 4 + 3 = 15 against 9. F holds 8, so f1 goes (15 to 11). F still holds 4, more than the
  // asker's 3, so f2 goes (11 to 7), and the asker fits.
  const Case cases[] = {
      {"nothing over: nothing goes",
       {Make("a", "A", 1), Make("b", "B", 2)},
       {"C", 1},
       {3, 2, 0},
       {},
       true},
      {"a first contact, oldest of all and its entries read, never pays for a flood of two "
       "addresses",
       {Make("phone", "P", 1).said(), Make("f1", "F", 5), Make("f2", "F", 6), Make("g1", "G", 7),
        Make("g2", "G", 8)},
       {"H", 1},
       {5, 4, 0},
       {"f1"},
       true},
      {"a flood address gives way until it holds no more than the asker will",
       {Make("p", "P", 1), Make("f1", "F", 2).weighs(4, 4), Make("f2", "F", 3).weighs(4, 4),
        Make("g1", "G", 4).weighs(3, 3)},
       {"H", 3},
       {9, 8, 0},
       {"f1", "f2"},
       true},
      {"refused, nothing gone, when every address holds as little as the asker would",
       {Make("p", "P", 1).said(), Make("a", "A", 2), Make("b", "B", 3)},
       {"C", 1},
       {3, 2, 0},
       {},
       false},
      {"refused when only the asker's own address holds more",
       {Make("p", "P", 1), Make("f1", "F", 2), Make("f2", "F", 3)},
       {"F", 1},
       {3, 4, 0},
       {},
       false},
      {"beyond its own share the asker's address makes its own go, whatever others hold",
       {Make("p", "P", 1), Make("f1", "F", 5).said(), Make("f2", "F", 6)},
       {"F", 1},
       {10, 2, 0},
       {"f2"},
       true},
      {"beyond its own share with nothing of its own that may go: refused",
       {Make("f1", "F", 5).stays(), Make("f2", "F", 6).stays(), Make("g", "G", 1)},
       {"F", 1},
       {10, 2, 0},
       {},
       false},
      {"of addresses holding as much, the one whose next holding goes first",
       {Make("f1", "F", 1).online(), Make("f2", "F", 2), Make("g1", "G", 3),
        Make("g2", "G", 4).said()},
       {"H", 1},
       {4, 4, 0},
       {"f2"},
       true},
      {"what stays counts for its address but is passed over",
       {Make("f1", "F", 1).stays(), Make("f2", "F", 2).stays(), Make("f3", "F", 3),
        Make("g1", "G", 4), Make("g2", "G", 5)},
       {"H", 1},
       {5, 4, 0},
       {"f3"},
       true},
      {"what no holding counts weighs in all, and can only be refused",
       {Make("a", "A", 1), Make("b", "B", 2)},
       {"C", 1},
       {3, 2, 1},
       {},
       false},
      {"an address is weighed by what it holds, the whole by what going frees",
       {Make("f1", "F", 1).weighs(5, 2), Make("g1", "G", 2).weighs(3, 3)},
       {"H", 1},
       {6, 10, 2},
       {"f1"},
       true},
  };
  // Each row's description goes into the failure message, so a failing case is named.
  for (const Case& c : cases) {
    Room room = choose_room(c.held, c.asking, c.bounds);
    EXPECT_EQ(room.going, c.going) << c.what;
    EXPECT_EQ(room.fits, c.fits) << c.what;
  }
}

TEST(Room, WithinAnAddressOfflineIdleSilentAndOldestGoFirst) {
  struct Case {
    const char* what;
    std::vector<Holding> held;
    std::string first;
  };
  const Case cases[] = {
      {"offline before online", {Make("a", "F", 1).online(), Make("b", "F", 9).said()}, "b"},
      {"nothing under way before a transfer",
       {Make("a", "F", 1).under_way(), Make("b", "F", 9).said()},
       "b"},
      {"silent before one that said something", {Make("a", "F", 1).said(), Make("b", "F", 9)}, "b"},
      {"the oldest first", {Make("b", "F", 2), Make("a", "F", 1)}, "a"},
      {"the id breaks ties", {Make("b", "F", 1), Make("a", "F", 1)}, "a"},
  };
  for (const Case& c : cases) {
    // One more than the bound at the address and in all: exactly one goes.
    Room room = choose_room(c.held, {"F", 1}, {2, 2, 0});
    // In the first call the asker's F makes 3 against a share of 2, so F's first holding in sort
    // order goes. ASSERT ends the test before going[0] could index an empty vector.
    ASSERT_EQ(room.going.size(), 1U) << c.what;
    EXPECT_EQ(room.going[0], c.first) << c.what;
    // Here F holds 2, more than the asker's 1, and the total of 3 exceeds 2, so the choice comes
    // from the bound in all.
    room = choose_room(c.held, {"G", 1}, {2, 5, 0});
    ASSERT_EQ(room.going.size(), 1U) << c.what;
    EXPECT_EQ(room.going[0], c.first) << c.what << " (in all)";
  }
}

}  // namespace
}  // namespace vq::node
