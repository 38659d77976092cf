/*
 * Tests AsyncSemaphore's first-come order and its cancellation, using one io_context and a
 * single-permit semaphore slots_. Each acquire() runs as a started coroutine whose Permit is kept
 * in its result, so resetting that result gives the permit back. settle() lets queued handlers run
 * between steps. The cases cover strict FIFO hand-off, a cancelled waiter being skipped, a free
 * permit not overtaking a waiter, and a permit reaching a waiter whose || race was already lost.
 */
#include "core/async/semaphore.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <memory>
#include <optional>
#include <variant>

#include "core/async/cancel_token.h"
#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::settle;
using testing::start;
using Permit = AsyncSemaphore::Permit;

class SemaphoreTest : public ::testing::Test {
 protected:
  asio::io_context io_;
  AsyncSemaphore slots_{1};
};

TEST_F(SemaphoreTest, WaitersAreServedInOrderAndACancelledOneIsSkipped) {
  std::optional<Permit> held = slots_.try_acquire();
  ASSERT_TRUE(held && held->held());
  EXPECT_EQ(slots_.available(), 0u);

  auto b = start(io_, slots_.acquire());
  auto c = start(io_, slots_.acquire());
  auto d = start(io_, slots_.acquire());
  settle(io_);
  // c is cancelled while it waits between b and d; later releases must skip it.
  c->cancel_now();
  settle(io_);
  EXPECT_TRUE(c->aborted());
  EXPECT_FALSE(b->done);

  held.reset();
  settle(io_);
  ASSERT_TRUE(b->done);
  EXPECT_FALSE(d->done);
  // available() stays 0 because the released permit went straight to b instead of back to the
  // count.
  EXPECT_EQ(slots_.available(), 0u);

  b->value.reset();  // b's permit goes straight to d
  settle(io_);
  ASSERT_TRUE(d->done);
  EXPECT_TRUE(d->value->held());
  d->value.reset();
  EXPECT_EQ(slots_.available(), 1u);
}

TEST_F(SemaphoreTest, AFreePermitDoesNotGoPastAWaiter) {
  AsyncSemaphore two(2);
  std::optional<Permit> first = two.try_acquire();
  std::optional<Permit> second = two.try_acquire();
  auto waiter = start(io_, two.acquire());
  settle(io_);
  first.reset();
  EXPECT_EQ(two.try_acquire(), std::nullopt);  // the freed permit is the waiter's
  settle(io_);
  EXPECT_TRUE(waiter->done);
  EXPECT_EQ(two.available(), 0u);
}

TEST_F(SemaphoreTest, CancelledAcquireIsFollowedByASuccessfulOne) {
  std::optional<Permit> held = slots_.try_acquire();
  auto cancelled = start(io_, slots_.acquire());
  settle(io_);
  cancelled->cancel_now();
  settle(io_);
  EXPECT_TRUE(cancelled->aborted());

  auto next = start(io_, slots_.acquire());
  settle(io_);
  held.reset();
  settle(io_);
  ASSERT_TRUE(next->done);
  EXPECT_TRUE(next->value->held());
}

asio::awaitable<bool> acquire_unless(AsyncSemaphore& slots, CancelToken token) {
  using asio::experimental::awaitable_operators::operator||;
  auto race = slots.acquire() || token.cancelled();
  auto first = co_await std::move(race);
  // Index 0 means acquire() won; either way the Permit held in first dies when the coroutine
  // returns, giving the permit back.
  co_return first.index() == 0;
}

TEST_F(SemaphoreTest, PermitHandedToAWaiterThatLosesItsRaceComesBack) {
  std::optional<Permit> held = slots_.try_acquire();
  CancelToken token;
  auto raced = start(io_, acquire_unless(slots_, token));
  settle(io_);
  // The permit reaches the waiter in the same moment its race is lost.
  token.cancel();
  held.reset();
  settle(io_);
  ASSERT_TRUE(raced->done);
  EXPECT_EQ(raced->value, std::optional<bool>(false));
  // 1 shows the permit handed to the losing waiter came back through its Permit instead of being
  // lost.
  EXPECT_EQ(slots_.available(), 1u);
}

}  // namespace
}  // namespace vq::async
