/*
 * Tests OneShot with a unique_ptr<int> payload, a move-only value. The tests cover delivery to a
 * waiting receiver, nullopt when the sender is dropped, a send that fails and keeps its value when
 * the receiver is gone, a cancelled recv racing a send, and wait_ready, which waits without
 * taking.
 */
#include "core/async/one_shot.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::settle;
using testing::start;

using Answer = OneShot<std::unique_ptr<int>>;

class OneShotTest : public ::testing::Test {
 protected:
  asio::io_context io_;
};

TEST_F(OneShotTest, TheValueReachesTheWaitingReceiver) {
  auto [tx, rx] = Answer::create();
  auto waiting = start(io_, rx.recv());
  settle(io_);
  EXPECT_FALSE(waiting->done);
  EXPECT_TRUE(tx.receiver_alive());

  EXPECT_TRUE(std::move(tx).send(std::make_unique<int>(7)));
  settle(io_);
  ASSERT_TRUE(waiting->value && *waiting->value);
  // One dereference per layer: the recorded result, recv's optional, then the pointer.
  EXPECT_EQ(***waiting->value, 7);
}

TEST_F(OneShotTest, ReceiverLearnsTheSenderWasDropped) {
  auto [tx, rx] = Answer::create();
  auto waiting = start(io_, rx.recv());
  settle(io_);
  { Answer::Sender gone = std::move(tx); }
  settle(io_);
  ASSERT_TRUE(waiting->value);
  EXPECT_EQ(*waiting->value, std::nullopt);
}

TEST_F(OneShotTest, SendFailsWhenTheReceiverIsGoneAndKeepsTheValue) {
  auto [tx, rx] = Answer::create();
  { Answer::Receiver gone = std::move(rx); }
  EXPECT_FALSE(tx.receiver_alive());
  auto value = std::make_unique<int>(1);
  // Because the receiver is gone, send does not move from value, so value still owns the 1.
  EXPECT_FALSE(std::move(tx).send(std::move(value)));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 1);
}

TEST_F(OneShotTest, CancelledRecvLeavesTheValueForTheNextOne) {
  auto [tx, rx] = Answer::create();
  auto first = start(io_, rx.recv());
  settle(io_);
  // Sent and cancelled in the same moment: the first wait is already woken when it learns
  // it was cancelled.
  EXPECT_TRUE(std::move(tx).send(std::make_unique<int>(3)));
  first->cancel_now();
  settle(io_);
  EXPECT_TRUE(first->aborted());

  // The second recv gets the value that the cancelled first one left in place.
  auto second = start(io_, rx.recv());
  settle(io_);
  ASSERT_TRUE(second->value && *second->value);
  EXPECT_EQ(***second->value, 3);
}

TEST_F(OneShotTest, WaitingUntilReadyTakesNothing) {
  auto [tx, rx] = Answer::create();
  auto cancelled = start(io_, rx.wait_ready());
  auto waiting = start(io_, rx.wait_ready());
  settle(io_);
  EXPECT_FALSE(waiting->done);
  // Cancelling one wait_ready does not disturb the other one waiting.
  cancelled->cancel_now();
  settle(io_);
  EXPECT_TRUE(cancelled->aborted());
  EXPECT_FALSE(waiting->done);

  EXPECT_TRUE(std::move(tx).send(std::make_unique<int>(5)));
  settle(io_);
  EXPECT_TRUE(waiting->done && waiting->value);
  auto again = start(io_, rx.wait_ready());
  settle(io_);
  EXPECT_TRUE(again->done && again->value);

  auto taken = start(io_, rx.recv());
  settle(io_);
  ASSERT_TRUE(taken->value && *taken->value);
  EXPECT_EQ(***taken->value, 5);
}

TEST_F(OneShotTest, WaitingUntilReadyEndsWhenTheSenderIsDropped) {
  auto [tx, rx] = Answer::create();
  auto waiting = start(io_, rx.wait_ready());
  settle(io_);
  EXPECT_FALSE(waiting->done);
  { Answer::Sender gone = std::move(tx); }
  settle(io_);
  // A dropped sender also makes the receiver ready.
  EXPECT_TRUE(waiting->done && waiting->value);
}

}  // namespace
}  // namespace vq::async
