#include "core/async/pool_job.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <future>
#include <stdexcept>
#include <string>

#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::settle;
using testing::start;

class PoolJobTest : public ::testing::Test {
 protected:
  void TearDown() override { pool_.join(); }

  asio::io_context io_;
  asio::thread_pool pool_{2};
};

// The io_context thread goes on while the job runs; the result comes once the job ends.
TEST_F(PoolJobTest, RunsBesideTheCallerAndHandsItsResultBack) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  PoolJob job = start_pool_job(io_.get_executor(), pool_, [released] {
    released.wait();
    return Status::error("disk full");
  });
  auto done = start(io_, finish_pool_job(std::move(job)));
  settle(io_);
  EXPECT_FALSE(done->done);  // still waiting for the job
  release.set_value();
  io_.run();
  ASSERT_TRUE(done->value);
  EXPECT_EQ(done->value->to_string(), "disk full");
}

TEST_F(PoolJobTest, AThrowingJobFails) {
  PoolJob job = start_pool_job(io_.get_executor(), pool_,
                               []() -> Status { throw std::runtime_error("disk on fire"); });
  auto done = start(io_, finish_pool_job(std::move(job)));
  io_.run();
  ASSERT_TRUE(done->value);
  EXPECT_EQ(done->value->to_string(), "blocking task failed: disk on fire");
}

}  // namespace
}  // namespace vq::async
