/*
 * Tests spawn() with a failure hook that collects lines into lines_. The hook is installed in
 * SetUp and reset to standard error in TearDown, so other tests are not affected. Tasks throw,
 * finish, or wait on a Notify until aborted. The checks cover the exact log lines, that failing
 * tasks do not stop the others, and that aborted tasks end without a line.
 */
#include "core/async/spawn.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/notify.h"
#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::settle;

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_failure_hook([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { set_failure_hook({}); }

  asio::io_context io_;
  std::vector<std::string> lines_;
};

asio::awaitable<void> throw_runtime_error() {
  // The expected log line shows the newline in this message turned into a space.
  throw std::runtime_error("disk\non fire");
  co_return;
}

asio::awaitable<void> throw_int() {
  throw 42;
  co_return;
}

asio::awaitable<void> finish(bool& finished) {
  finished = true;
  co_return;
}

TEST_F(SpawnTest, EscapingExceptionsBecomeOneLogLineEachAndOtherTasksRunOn) {
  bool finished = false;
  spawn(io_.get_executor(), "scan", throw_runtime_error());
  spawn(io_.get_executor(), "odd", throw_int());
  spawn(io_.get_executor(), "fine", finish(finished));
  io_.run();
  EXPECT_TRUE(finished);
  EXPECT_EQ(lines_, (std::vector<std::string>{"task scan failed: disk on fire",
                                              "task odd failed: unknown exception"}));
}

// Counts notifications until it is stopped; `ended` is set however the frame goes.
asio::awaitable<void> count_notifications(Notify& notify, int& count, bool& ended) {
  // Its destructor runs when the coroutine frame is destroyed, so ended is set even though the
  // loop never exits normally.
  struct SetOnExit {
    bool& flag;
    ~SetOnExit() { flag = true; }
  } on_exit{ended};
  for (;;) {
    co_await notify.wait();
    ++count;
  }
}

TEST_F(SpawnTest, AbortStopsAWaitingTaskWithoutAFailureLine) {
  Notify notify;
  int count = 0;
  bool ended = false;
  AbortHandle task =
      spawn(io_.get_executor(), "counter", count_notifications(notify, count, ended));
  settle(io_);
  notify.notify();
  settle(io_);
  EXPECT_EQ(count, 1);

  task.abort();
  settle(io_);
  EXPECT_TRUE(ended);
  notify.notify();
  settle(io_);
  EXPECT_EQ(count, 1);
  EXPECT_TRUE(lines_.empty());

  task.abort();  // the task is gone: nothing happens
  AbortHandle().abort();
}

asio::awaitable<void> two_steps(int& steps) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  ++steps;
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  ++steps;
}

TEST_F(SpawnTest, AbortedBeforeItRunsTheTaskStopsAtItsFirstAwait) {
  int steps = 0;
  AbortHandle task = spawn(io_.get_executor(), "steps", two_steps(steps));
  // Aborted before io_.run(), so the first post in two_steps throws. Neither step is counted, and
  // no line is logged because the failure is a cancellation.
  task.abort();
  io_.run();
  EXPECT_EQ(steps, 0);
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
}  // namespace vq::async
