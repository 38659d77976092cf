#include "core/async/pool_job.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

// Jobs start on the pool when started, not when the io thread next gets to them; on a strand
// they run one after another in the order started.
TEST_F(PoolJobTest, StartsAtOnceAndKeepsTheOrderOfAStrand) {
  auto strand = asio::make_strand(pool_);
  auto order = std::make_shared<std::vector<int>>();
  auto last_ran = std::make_shared<std::promise<void>>();
  std::future<void> last = last_ran->get_future();
  std::vector<PoolJob> jobs;
  for (int i = 0; i < 3; ++i) {
    jobs.push_back(start_pool_job(io_.get_executor(), strand, [order, i, last_ran] {
      order->push_back(i);
      if (i == 2) last_ran->set_value();
      return Status();
    }));
  }
  // The io_context has not run at all yet.
  ASSERT_EQ(last.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the jobs did not run before the io thread did";
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2}));
  std::vector<std::shared_ptr<testing::Started<Status>>> done;
  for (PoolJob& job : jobs) done.push_back(start(io_, finish_pool_job(std::move(job))));
  io_.run();
  for (const auto& d : done) {
    ASSERT_TRUE(d->value);
    EXPECT_TRUE(d->value->ok());
  }
}

}  // namespace
}  // namespace vq::async
