/*
 * Tests fan_out on a three-thread pool. spread runs the parts and notes in a Record which thread
 * ran each part and which thread the coroutine resumed on. The tests check that part 0 runs on the
 * caller and the others on the pool, and that the coroutine resumes on the caller. They also check
 * that one part never touches the pool, and that a caller cancelled while parts are out still
 * waits for every part.
 */
#include "core/async/fan_out.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::start;

class FanOutTest : public ::testing::Test {
 protected:
  // Joining here ensures no pool thread is still running a part when io_ is destroyed, as fan_out
  // requires.
  void TearDown() override { pool_.join(); }

  asio::io_context io_;
  asio::thread_pool pool_{3};
};

// Where each part ran, and where the coroutine went on afterwards.
struct Record {
  // Parts write from several threads at once, so writes to the Record go through this lock.
  std::mutex lock;
  std::vector<std::thread::id> ran;
  std::thread::id resumed;
};

// Runs `parts` parts; those on the pool take `pool_delay` each.
asio::awaitable<void> spread(asio::thread_pool& pool, std::size_t parts, Record& record,
                             std::chrono::milliseconds pool_delay = {}) {
  // Sized before any part starts, so each part only writes its own slot and the vector never
  // reallocates under them.
  record.ran.resize(parts);
  co_await fan_out(pool, parts, [&record, pool_delay](std::size_t i) {
    if (i > 0) std::this_thread::sleep_for(pool_delay);
    std::lock_guard<std::mutex> held(record.lock);
    record.ran[i] = std::this_thread::get_id();
  });
  record.resumed = std::this_thread::get_id();
}

TEST_F(FanOutTest, RunsEveryPartTheFirstHereAndResumesHere) {
  Record record;
  auto done = start(io_, spread(pool_, 5, record));
  io_.run();
  ASSERT_TRUE(done->done);
  EXPECT_FALSE(done->error);
  EXPECT_EQ(record.ran[0], std::this_thread::get_id());
  for (std::size_t i = 1; i < record.ran.size(); ++i) {
    // A default thread::id would mean the part never ran.
    EXPECT_NE(record.ran[i], std::thread::id()) << i;
    EXPECT_NE(record.ran[i], std::this_thread::get_id()) << i;
  }
  EXPECT_EQ(record.resumed, std::this_thread::get_id());
}

TEST_F(FanOutTest, OnePartNeedsNoPool) {
  Record record;
  auto done = start(io_, spread(pool_, 1, record));
  io_.run();
  ASSERT_TRUE(done->done);
  EXPECT_EQ(record.ran, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(FanOutTest, ACancelledCallerStillWaitsForEveryPart) {
  Record record;
  // The 50 ms delay keeps the pool's parts running while the test cancels the caller.
  auto done = start(io_, spread(pool_, 4, record, std::chrono::milliseconds(50)));
  testing::settle(io_);  // waiting for the pool's parts
  EXPECT_FALSE(done->done);
  done->cancel_now();
  io_.run();
  ASSERT_TRUE(done->done);
  // Every slot is filled, so the cancelled caller did not finish before its parts did.
  for (std::thread::id id : record.ran) EXPECT_NE(id, std::thread::id());
}

}  // namespace
}  // namespace vq::async
