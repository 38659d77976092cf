/*
 * Tests UnboundedChannel by driving an io_context by hand: each test spawns coroutines with
 * start(), runs whatever is ready with settle(), then checks how each coroutine ended. The cases
 * cover send order and closing, sends after the receiver is gone, queued items destroyed when the
 * receiver goes, cancelled waits, and ready() with try_recv(). A parameterized test races recv()
 * against a cancel token under `||` and checks the item is neither lost nor duplicated.
 */
#include "core/async/unbounded_channel.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "core/async/cancel_token.h"
#include "core/async/one_shot.h"
#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::settle;
using testing::start;

using Channel = UnboundedChannel<std::string>;

// Takes rx by value, so the receiver lives in the coroutine frame; the loop ends when recv()
// yields nullopt, which happens only once every sender is gone and the queue is drained.
asio::awaitable<void> collect(Channel::Receiver rx, std::vector<std::string>& got) {
  while (std::optional<std::string> item = co_await rx.recv()) got.push_back(*item);
}

class UnboundedChannelTest : public ::testing::Test {
 protected:
  asio::io_context io_;
};

TEST_F(UnboundedChannelTest, ItemsArriveInOrderThenClosesWhenTheLastSenderIsGone) {
  auto [tx, rx] = Channel::create();
  // The copy makes a second sender, so the channel stays open after tx is reset below, and items
  // from both senders share one queue in send order.
  std::optional<Channel::Sender> second(tx);
  EXPECT_TRUE(tx.send("a"));
  EXPECT_TRUE(second->send("b"));
  tx = Channel::Sender();
  EXPECT_TRUE(second->send("c"));
  // The sender count reaches zero with three items still queued, so the reader must get a, b and c
  // before recv() yields nullopt.
  second.reset();

  std::vector<std::string> got;
  auto reader = start(io_, collect(std::move(rx), got));
  settle(io_);

  ASSERT_TRUE(reader->done);
  EXPECT_FALSE(reader->error);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(UnboundedChannelTest, WaitingReceiverWakesOnSendAndOnLastSenderDropped) {
  auto [tx, rx] = Channel::create();
  // Nothing is queued and a sender is alive, so this recv() parks on the wait queue and the
  // coroutine stays unfinished.
  auto first = start(io_, rx.recv());
  settle(io_);
  EXPECT_FALSE(first->done);

  EXPECT_TRUE(tx.send("x"));
  settle(io_);
  ASSERT_TRUE(first->done);
  EXPECT_EQ(first->value, std::optional<std::string>("x"));

  auto second = start(io_, rx.recv());
  settle(io_);
  EXPECT_FALSE(second->done);
  // Dropping the only sender brings the count to zero, and sender_left wakes every waiter, so the
  // parked recv() resumes and yields nullopt.
  tx = Channel::Sender();
  settle(io_);
  // The outer optional says the coroutine returned normally; the inner nullopt is recv()'s
  // "closed" answer.
  ASSERT_TRUE(second->value);
  EXPECT_EQ(*second->value, std::nullopt);
  EXPECT_TRUE(rx.closed());
}

TEST_F(UnboundedChannelTest, SendFailsOnceTheReceiverIsGoneAndKeepsTheItem) {
  auto [tx, rx] = Channel::create();
  rx = Channel::Receiver();
  std::string item = "kept";
  // The receiver is gone, so send returns false before moving from `item`, which keeps its text.
  EXPECT_FALSE(tx.send(std::move(item)));
  EXPECT_EQ(item, "kept");
  EXPECT_FALSE(Channel::Sender().send("nowhere"));
}

TEST_F(UnboundedChannelTest, DroppingTheReceiverDestroysQueuedItemsAtOnce) {
  // A queued item holding a reply sender: its receiver must learn that no reply will come.
  auto [tx, rx] = UnboundedChannel<OneShot<int>::Sender>::create();
  auto [reply, answer] = OneShot<int>::create();
  ASSERT_TRUE(tx.send(std::move(reply)));
  auto waiting = start(io_, answer.recv());
  settle(io_);
  EXPECT_FALSE(waiting->done);

  { auto gone = std::move(rx); }
  // Destroying the receiver cleared the queue and so destroyed the queued reply sender; the test
  // expects answer.recv() to complete with nullopt after this settle.
  settle(io_);
  ASSERT_TRUE(waiting->value);
  EXPECT_EQ(*waiting->value, std::nullopt);
}

TEST_F(UnboundedChannelTest, CancelledRecvTakesNothing) {
  auto [tx, rx] = Channel::create();
  auto waiting = start(io_, rx.recv());
  settle(io_);
  waiting->cancel_now();
  settle(io_);
  ASSERT_TRUE(waiting->done);
  EXPECT_TRUE(waiting->aborted());

  // The aborted recv() left the wait queue without taking anything, so this item stays queued for
  // the next recv().
  EXPECT_TRUE(tx.send("after"));
  auto next = start(io_, rx.recv());
  settle(io_);
  EXPECT_EQ(next->value, std::optional<std::optional<std::string>>("after"));
}

TEST_F(UnboundedChannelTest, ReadyTakesNothingAndTryRecvTakes) {
  auto [tx, rx] = Channel::create();
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_FALSE(rx.closed());
  // ready() parks like recv() but takes nothing when it completes.
  auto ready = start(io_, rx.ready());
  settle(io_);
  EXPECT_FALSE(ready->done);

  EXPECT_TRUE(tx.send("one"));
  settle(io_);
  EXPECT_TRUE(ready->done);
  // ready() finished yet "one" is still queued; try_recv takes it and the next call finds the
  // queue empty.
  EXPECT_EQ(rx.try_recv(), std::optional<std::string>("one"));
  EXPECT_EQ(rx.try_recv(), std::nullopt);

  tx = Channel::Sender();
  // With no sender left, State::ready() is already true, so this wait returns at once; closed()
  // holds because the queue is also empty.
  auto closed = start(io_, rx.ready());
  settle(io_);
  EXPECT_TRUE(closed->done);
  EXPECT_TRUE(rx.closed());
}

// Losing a race must not lose the item: either the race returns it or it stays queued. The
// cases cover both branch orders and both "already ready" and "ready in the same moment".
struct RaceCase {
  const char* name;
  bool recv_first;      // recv() is the left operand of ||
  bool ready_at_start;  // item queued and token cancelled before the race starts
  bool send_before_cancel;

  friend std::ostream& operator<<(std::ostream& out, const RaceCase& c) { return out << c.name; }
};

// Adds a RaceCase parameter to the fixture with io_.
class RecvRaceTest : public UnboundedChannelTest, public ::testing::WithParamInterface<RaceCase> {};

// rx is held by reference and lives in the test body; the variant index of the `||` result depends
// on operand order, so index 0 means recv() won only when recv_first is set, and index 1
// otherwise.
asio::awaitable<std::optional<std::string>> race(Channel::Receiver& rx, CancelToken token,
                                                 bool recv_first) {
  using asio::experimental::awaitable_operators::operator||;
  if (recv_first) {
    auto both = rx.recv() || token.cancelled();
    auto first = co_await std::move(both);
    if (first.index() == 0) co_return std::get<0>(first);
  } else {
    auto both = token.cancelled() || rx.recv();
    auto first = co_await std::move(both);
    if (first.index() == 1) co_return std::get<1>(first);
  }
  co_return std::nullopt;
}

TEST_P(RecvRaceTest, TheItemIsReturnedOrStaysQueued) {
  const RaceCase& c = GetParam();
  auto [tx, rx] = Channel::create();
  CancelToken token;
  // Queues the item and cancels the token in the order the case picks, with no settle between, so
  // both branches of the race become ready in the same moment.
  auto fire = [&] {
    if (c.send_before_cancel) {
      EXPECT_TRUE(tx.send("item"));
      token.cancel();
    } else {
      token.cancel();
      EXPECT_TRUE(tx.send("item"));
    }
  };
  if (c.ready_at_start) fire();
  auto raced = start(io_, race(rx, token, c.recv_first));
  settle(io_);
  // In the waiting cases race() is already parked on both branches when fire() runs.
  if (!c.ready_at_start) fire();
  settle(io_);

  ASSERT_TRUE(raced->done);
  ASSERT_FALSE(raced->error);
  // Whatever race() did not return must still be queued.
  std::optional<std::string> left = rx.try_recv();
  EXPECT_NE(raced->value->has_value(), left.has_value()) << "item lost or duplicated";
  // For example, if the cancel branch won, race() gave nullopt and try_recv() must have returned
  // "item".
  EXPECT_EQ(raced->value->value_or(left.value_or("")), "item");
}

// Each case name becomes the test name suffix through the last lambda.
INSTANTIATE_TEST_SUITE_P(
    Orders, RecvRaceTest,
    ::testing::Values(RaceCase{"RecvFirstAlreadyReady", true, true, true},
                      RaceCase{"CancelFirstAlreadyReady", false, true, true},
                      RaceCase{"SendThenCancelWhileWaiting", true, false, true},
                      RaceCase{"CancelThenSendWhileWaiting", true, false, false},
                      RaceCase{"CancelOperandFirstWhileWaiting", false, false, false}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vq::async
