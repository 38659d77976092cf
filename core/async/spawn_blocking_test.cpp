/*
 * Tests spawn_blocking with a two-thread pool that is joined in TearDown, before the io_context
 * goes away. One coroutine records the thread the job ran on and the thread the coroutine resumed
 * on. Another chains four calls and joins their Status texts with '|', to check how throws, errors
 * and void results are mapped.
 */
#include "core/async/spawn_blocking.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::start;

class SpawnBlockingTest : public ::testing::Test {
 protected:
  // Joining here lets every job finish posting its result back while io_ still exists, as
  // spawn_blocking requires.
  void TearDown() override { pool_.join(); }

  asio::io_context io_;
  asio::thread_pool pool_{2};
};

struct Threads {
  std::thread::id job;
  std::thread::id resumed;
};

asio::awaitable<Result<int>> answer_on_pool(asio::thread_pool& pool, Threads& threads) {
  Result<int> r = co_await spawn_blocking(pool, [&threads] {
    threads.job = std::this_thread::get_id();
    return 6 * 7;
  });
  threads.resumed = std::this_thread::get_id();
  co_return r;
}

TEST_F(SpawnBlockingTest, RunsOnThePoolAndResumesOnTheCallersThread) {
  Threads threads;
  auto done = start(io_, answer_on_pool(pool_, threads));
  io_.run();
  ASSERT_TRUE(done->value);
  ASSERT_TRUE(done->value->ok());
  EXPECT_EQ(**done->value, 42);
  // The job ran on a pool thread, yet the coroutine resumed on the test thread, which is the one
  // running io_.run().
  EXPECT_NE(threads.job, std::this_thread::get_id());
  EXPECT_EQ(threads.resumed, std::this_thread::get_id());
}

asio::awaitable<std::string> outcomes(asio::thread_pool& pool) {
  std::string out;
  Status thrown =
      co_await spawn_blocking(pool, []() -> Status { throw std::runtime_error("disk on fire"); });
  out += thrown.to_string() + "|";
  Result<int> failed = co_await spawn_blocking(
      pool, []() -> Result<int> { return Status::error("no such folder"); });
  out += failed.status().to_string() + "|";
  Status nothing = co_await spawn_blocking(pool, [] {});
  out += nothing.to_string() + "|";
  // Throwing an int gives the text "unknown exception", as the expected string below shows.
  Result<int> odd = co_await spawn_blocking(pool, []() -> int { throw 7; });
  out += odd.status().to_string();
  co_return out;
}

TEST_F(SpawnBlockingTest, ErrorsAndExceptionsComeBackAsStatus) {
  auto done = start(io_, outcomes(pool_));
  io_.run();
  EXPECT_EQ(done->value,
            std::optional<std::string>("blocking task failed: disk on fire|no such folder|ok|"
                                       "blocking task failed: unknown exception"));
}

}  // namespace
}  // namespace vq::async
