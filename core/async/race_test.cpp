/*
 * Tests the bounded waits on one io_context. Each race is started as a coroutine through the
 * test_support start() helper and driven by settle() or run(). Its recorded value, done flag or
 * error is then checked. forever() only ends when the race cancels it, since nothing cancels
 * never_. answer(), fail() and mark() end at once with a value, an exception or a side effect. The
 * cases cover an operation finishing first, a stop finishing first, an already-cancelled token,
 * exceptions coming back without waiting, and a timed-out channel receive that takes nothing.
 */
#include "core/async/race.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/async/test_support.h"
#include "core/async/unbounded_channel.h"

namespace vq::async {
namespace {

using namespace std::chrono_literals;
using testing::settle;
using testing::start;

// Never ends by itself: a wait on a token nobody cancels.
asio::awaitable<int> forever(CancelToken never) {
  // Suspends until never is cancelled, which no test does, so only cancellation through the race
  // ends it.
  co_await never.cancelled();
  co_return 0;
}

asio::awaitable<int> answer() { co_return 42; }

asio::awaitable<int> fail() {
  // The co_return after the throw makes this a coroutine, so the exception surfaces when the
  // awaitable is awaited, not when fail() is called.
  throw std::runtime_error("broken");
  co_return 0;
}

asio::awaitable<void> fail_void() {
  throw std::runtime_error("broken");
  co_return;
}

asio::awaitable<void> mark(bool& started) {
  started = true;
  co_return;
}

class RaceTest : public ::testing::Test {
 protected:
  // Runs until every started coroutine has ended; a zero deadline expires without waiting.
  void run() {
    // After an earlier run() returned, the io_context counts as stopped and run() would return at
    // once; restart() clears that.
    io_.restart();
    io_.run();
  }

  asio::io_context io_;
  CancelToken never_;
};

TEST_F(RaceTest, UntilCancelledReturnsTheValueOrNothing) {
  CancelToken token;
  auto finished = start(io_, until_cancelled(token, answer()));
  auto stopped = start(io_, until_cancelled(token, forever(never_)));
  settle(io_);
  EXPECT_EQ(finished->value, std::optional<std::optional<int>>(42));
  EXPECT_FALSE(stopped->done);

  // Cancelling the token ends the pending race: forever() is cancelled through ||, and the result
  // is an engaged outer optional holding nullopt.
  token.cancel();
  run();
  ASSERT_TRUE(stopped->value);
  EXPECT_EQ(*stopped->value, std::nullopt);
}

TEST_F(RaceTest, AlreadyCancelledTokenDoesNotStartTheOperation) {
  CancelToken token;
  token.cancel();
  bool started = false;
  auto raced = start(io_, until_cancelled(token, mark(started)));
  run();
  // false is the void overload's answer for a token cancelled before start; started staying false
  // shows mark() never ran.
  EXPECT_EQ(raced->value, std::optional<bool>(false));
  EXPECT_FALSE(started);
}

TEST_F(RaceTest, FailureOfTheOperationComesBackAtOnce) {
  // Asio's || waits for the first branch that succeeds; the failure must not wait for the
  // token or the deadline (neither ever comes here).
  auto cancelled = start(io_, until_cancelled(never_, fail()));
  auto timed = start(io_, with_timeout(24h, fail()));
  settle(io_);
  for (const auto* raced : {cancelled.get(), timed.get()}) {
    ASSERT_TRUE(raced->done);
    ASSERT_TRUE(raced->error);
    EXPECT_THROW(std::rethrow_exception(raced->error), std::runtime_error);
  }
}

TEST_F(RaceTest, WithTimeoutReturnsTheValueOrNothing) {
  auto in_time = start(io_, with_timeout(24h, answer()));
  // With a zero limit the timer expires on the first run while forever() never ends, so the race
  // yields nullopt.
  auto late = start(io_, with_timeout(0s, forever(never_)));
  auto void_late = start(io_, with_timeout(0s, never_.cancelled()));
  run();
  EXPECT_EQ(in_time->value, std::optional<std::optional<int>>(42));
  ASSERT_TRUE(late->value);
  EXPECT_EQ(*late->value, std::nullopt);
  EXPECT_EQ(void_late->value, std::optional<bool>(false));
}

TEST_F(RaceTest, UntilDoneTellsWhetherTheOperationEndedBeforeItsWatch) {
  CancelToken watch;
  bool started = false;
  auto finished = start(io_, until_done(never_.cancelled(), mark(started)));
  auto stopped = start(io_, until_done(watch.cancelled(), never_.cancelled()));
  // The watch never ends here: the failure must come back without it.
  auto failed = start(io_, until_done(never_.cancelled(), fail_void()));
  settle(io_);
  EXPECT_EQ(finished->value, std::optional<bool>(true));
  EXPECT_TRUE(started);
  EXPECT_FALSE(stopped->done);
  ASSERT_TRUE(failed->done);
  ASSERT_TRUE(failed->error);
  EXPECT_THROW(std::rethrow_exception(failed->error), std::runtime_error);

  watch.cancel();
  run();
  EXPECT_EQ(stopped->value, std::optional<bool>(false));
}

TEST_F(RaceTest, TimedOutRecvLeavesTheItemQueued) {
  auto [tx, rx] = UnboundedChannel<std::string>::create();
  // After the zero deadline wins, a later send is still found by try_recv(), showing the cancelled
  // recv() consumed nothing.
  auto raced = start(io_, with_timeout(0s, rx.recv()));
  run();
  ASSERT_TRUE(raced->value);
  EXPECT_EQ(*raced->value, std::nullopt);

  EXPECT_TRUE(tx.send("later"));
  EXPECT_EQ(rx.try_recv(), std::optional<std::string>("later"));
}

}  // namespace
}  // namespace vq::async
