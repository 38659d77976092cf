#include "core/node/slots.h"

#include <gtest/gtest.h>

#include <vector>

namespace vq::node {
namespace {

TEST(Slots, BoundInAllAndPerKeyUntilGivenBack) {
  Slots slots(3, 2);
  std::vector<Slot> held;
  struct Take {
    const char* key;
    bool granted;
  };
  const Take takes[] = {{"a", true}, {"a", true}, {"a", false}, {"b", true}, {"c", false}};
  for (const Take& t : takes) {
    SCOPED_TRACE(t.key);
    std::optional<Slot> slot = slots.take(t.key);
    EXPECT_EQ(slot.has_value(), t.granted);
    if (slot) held.push_back(std::move(*slot));
  }
  EXPECT_EQ(slots.held(), 3u);
  EXPECT_EQ(slots.held("a"), 2u);

  held.front().release();
  held.front().release();  // once only
  EXPECT_EQ(slots.held("a"), 1u);
  std::optional<Slot> c = slots.take("c");
  ASSERT_TRUE(c);
  Slot moved = std::move(*c);
  c.reset();  // a moved-from slot counts nothing
  EXPECT_EQ(slots.held("c"), 1u);
  held.clear();
  EXPECT_EQ(slots.held(), 1u);
  moved = std::move(held.emplace_back(*slots.take("b")));
  EXPECT_EQ(slots.held(), 1u);
  EXPECT_EQ(slots.held("c"), 0u);
}

}  // namespace
}  // namespace vq::node
