/*
 * Tests Notify. A signal with no waiter is kept once, one signal wakes one waiter, and a cancelled
 * waiter neither takes a signal nor leaves a trace.
 */
#include "core/async/notify.h"

#include <gtest/gtest.h>

#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::settle;
using testing::start;

class NotifyTest : public ::testing::Test {
 protected:
  asio::io_context io_;
  Notify notify_;
};

TEST_F(NotifyTest, PendingSignalIsKeptOnceAndTakenByTheNextWait) {
  notify_.notify();
  notify_.notify();
  auto first = start(io_, notify_.wait());
  settle(io_);
  EXPECT_TRUE(first->done);

  auto second = start(io_, notify_.wait());
  settle(io_);
  EXPECT_FALSE(second->done);
  notify_.notify();
  settle(io_);
  EXPECT_TRUE(second->done);
  EXPECT_FALSE(second->error);
}

TEST_F(NotifyTest, OneSignalWakesOneWaiterAndACancelledOnePassesItOn) {
  for (bool cancel_first : {false, true}) {
    SCOPED_TRACE(cancel_first ? "first waiter cancelled as it is woken" : "no cancel");
    auto a = start(io_, notify_.wait());
    auto b = start(io_, notify_.wait());
    settle(io_);
    notify_.notify();
    // The cancel comes before settle, so a is woken and aborted together and the signal passes on
    // to b.
    if (cancel_first) a->cancel_now();
    settle(io_);
    EXPECT_EQ(a->aborted(), cancel_first);
    EXPECT_EQ(b->done, cancel_first);
    EXPECT_FALSE(b->done && b->error);
    // Ending both waits leaves no waiter and no signal, so the next pass starts clean.
    a->cancel_now();
    b->cancel_now();
    settle(io_);
  }
}

TEST_F(NotifyTest, CancelledWaiterLeavesNoTrace) {
  auto a = start(io_, notify_.wait());
  settle(io_);
  a->cancel_now();
  settle(io_);
  EXPECT_TRUE(a->aborted());
  // With no waiter, the signal is kept for b, which completes at once.
  notify_.notify();
  auto b = start(io_, notify_.wait());
  settle(io_);
  EXPECT_TRUE(b->done);
}

}  // namespace
}  // namespace vq::async
