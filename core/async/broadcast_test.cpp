/*
 * Tests Broadcast<int> as its receivers see it. drain collects everything try_recv yields without
 * waiting, and items builds the expected list of plain values. The tests cover the order each
 * receiver sees, the Lagged count when the bounded buffer overruns, what a receiver sees depending
 * on when it subscribed, when items stop being held, Closed once the publisher is gone, and a
 * cancelled recv that races a publish. Most tests call try_recv directly; only the last awaits
 * recv on an io_context.
 */
#include "core/async/broadcast.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::settle;
using testing::start;

using Events = Broadcast<int>;

// Everything `rx` can take without waiting.
std::vector<Events::Received> drain(Events::Receiver& rx) {
  std::vector<Events::Received> got;
  while (std::optional<Events::Received> next = rx.try_recv()) {
    got.push_back(*next);
    // Closed ends the stream, so the loop stops rather than asking again.
    if (std::holds_alternative<Closed>(*next)) break;
  }
  return got;
}

std::vector<Events::Received> items(std::initializer_list<int> values) {
  std::vector<Events::Received> out;
  // in_place_index<0> selects the item alternative of Received, so the list can be compared with
  // what try_recv returns.
  for (int v : values) out.emplace_back(std::in_place_index<0>, v);
  return out;
}

TEST(Broadcast, EveryReceiverSeesEveryItemInOrder) {
  Events events(8);
  Events::Receiver a = events.subscribe();
  Events::Receiver b = events.subscribe();
  for (int i = 1; i <= 3; ++i) events.publish(i);
  EXPECT_EQ(drain(a), items({1, 2, 3}));
  events.publish(4);
  // Reading from a does not take anything from b: each receiver keeps its own position.
  EXPECT_EQ(drain(a), items({4}));
  EXPECT_EQ(drain(b), items({1, 2, 3, 4}));
}

TEST(Broadcast, LaggingReceiverLearnsExactlyHowManyItMissed) {
  Events events(4);
  Events::Receiver slow = events.subscribe();
  Events::Receiver fast = events.subscribe();
  for (int i = 0; i < 3; ++i) events.publish(i);
  EXPECT_EQ(drain(fast), items({0, 1, 2}));
  ASSERT_EQ(slow.try_recv(), std::optional<Events::Received>(0));
  for (int i = 3; i < 10; ++i) events.publish(i);

  // Held now: 6 to 9. The slow receiver had read 0 and lost 1 to 5; the fast one lost 3 to 5.
  auto lagged_then_held = [](std::uint64_t missed) {
    std::vector<Events::Received> want{Lagged{missed}};
    for (const Events::Received& r : items({6, 7, 8, 9})) want.push_back(r);
    return want;
  };
  // After the Lagged count, the receiver continues with the oldest item still held.
  EXPECT_EQ(drain(slow), lagged_then_held(5));
  EXPECT_EQ(drain(fast), lagged_then_held(3));
  events.publish(10);
  // Once it has caught up, the slow receiver gets the next item with no Lagged before it.
  EXPECT_EQ(drain(slow), items({10}));
}

TEST(Broadcast, ReceiversSeeOnlyWhatIsPublishedAfterTheySubscribe) {
  Events events(4);
  events.publish(1);  // nobody listens: dropped
  Events::Receiver first = events.subscribe();
  events.publish(2);
  Events::Receiver second = events.subscribe();
  events.publish(3);
  EXPECT_EQ(drain(first), items({2, 3}));
  EXPECT_EQ(drain(second), items({3}));
  // Only the two live receivers are counted; item 1 went to no one.
  EXPECT_EQ(events.receiver_count(), 2u);
}

TEST(Broadcast, ItemsGoOnceEveryReceiverHasReadThemOrLeft) {
  Events events(8);
  std::optional<Events::Receiver> a(events.subscribe());
  Events::Receiver b = events.subscribe();
  for (int i = 1; i <= 3; ++i) events.publish(i);
  EXPECT_EQ(drain(*a), items({1, 2, 3}));
  EXPECT_EQ(events.held_count(), 3u);  // b has read none
  ASSERT_EQ(b.try_recv(), std::optional<Events::Received>(1));
  // b was the last receiver that had not read 1, so reading it releases 1: 3 becomes 2.
  EXPECT_EQ(events.held_count(), 2u);
  EXPECT_EQ(drain(b), items({2, 3}));
  EXPECT_EQ(events.held_count(), 0u);

  // A receiver that leaves gives up what it has not read, also when it is moved or assigned
  // over first.
  events.publish(4);
  Events::Receiver moved = std::move(b);
  // The move keeps b's unread 4 held under its new name.
  EXPECT_EQ(events.held_count(), 1u);
  a.reset();
  // Dropping a does not release 4, because moved has still not read it.
  EXPECT_EQ(events.held_count(), 1u);
  moved = events.subscribe();
  // Assigning over moved drops the last receiver that had not read 4, so 4 goes. The new receiver
  // sees only later items.
  EXPECT_EQ(events.held_count(), 0u);
  events.publish(5);
  EXPECT_EQ(drain(moved), items({5}));
  EXPECT_EQ(events.held_count(), 0u);
  EXPECT_EQ(events.receiver_count(), 1u);
}

TEST(Broadcast, ClosesAfterTheHeldItemsOnceThePublisherIsGone) {
  // The optional lets the test destroy the publisher while rx is still alive.
  std::optional<Events> events(std::in_place, 4);
  Events::Receiver rx = events->subscribe();
  events->publish(1);
  events.reset();
  std::vector<Events::Received> want = items({1});
  want.emplace_back(Closed{});
  // The item held when the publisher went still comes before Closed.
  EXPECT_EQ(drain(rx), want);
}

TEST(Broadcast, WaitingReceiversWakeOnPublishAndCancelledOnesLoseNothing) {
  asio::io_context io;
  Events events(4);
  Events::Receiver a = events.subscribe();
  Events::Receiver b = events.subscribe();
  auto on_a = start(io, a.recv());
  auto on_b = start(io, b.recv());
  settle(io);
  EXPECT_FALSE(on_a->done);

  // b is cancelled in the same moment the item arrives: it must not consume the item.
  events.publish(7);
  // The cancel comes before settle runs anything, so b's wake-up and its cancellation arrive
  // together.
  on_b->cancel_now();
  settle(io);
  EXPECT_EQ(on_a->value, std::optional<Events::Received>(7));
  EXPECT_TRUE(on_b->aborted());
  // The 7 is still waiting in b after its recv was cancelled.
  EXPECT_EQ(drain(b), items({7}));
}

}  // namespace
}  // namespace vq::async
