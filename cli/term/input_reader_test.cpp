/*
 * Runs InputReader on an ordinary pipe rather than a terminal. The fixture writes bytes into the
 * pipe, and Received collects the delivered events under a mutex and condition variable that it
 * shares with the test thread. The tests show events being decoded and completed after short
 * waits. They also show the reader ending and letting go of its delivery function at end of input,
 * on a refused event, and on stop().
 */
#include "cli/term/input_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace vq::term {
namespace {

using namespace std::chrono_literals;

// Events handed over by a reader, and whether its delivery function has been let go.
class Received {
 public:
  InputReader::Deliver deliver(bool accept = true) {
    // The token dies with the delivery function, on the reader's thread.
    auto token = std::shared_ptr<void>(nullptr, [this](void*) { set_released(); });
    return [this, accept, token](Event e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
      changed_.notify_all();
      // The event is stored even when accept is false, so a refused event still counts in
      // wait_for().
      return accept;
    };
  }

  // Waits up to a few seconds for `n` events; fails saying so.
  std::vector<Event> wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    // What has arrived is returned even on a timeout, so the caller's size check shows the
    // shortfall.
    if (!changed_.wait_for(lock, 5s, [&] { return events_.size() >= n; })) {
      ADD_FAILURE() << "waited for " << n << " events, got " << events_.size();
    }
    return events_;
  }

  bool wait_released() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return released_; });
  }

 private:
  void set_released() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool released_ = false;
};

class ReaderOnPipe : public ::testing::Test {
 protected:
  ReaderOnPipe() {
    int ends[2];
    if (::pipe(ends) != 0) ADD_FAILURE() << "pipe";
    read_end_ = ends[0];
    write_end_ = ends[1];
  }
  ~ReaderOnPipe() override {
    // The reader is destroyed first, which joins its thread, before its read end is closed.
    reader_.reset();
    ::close(read_end_);
    if (write_end_ >= 0) ::close(write_end_);
  }
  void start(InputReader::Deliver deliver) {
    Result<std::unique_ptr<InputReader>> r =
        InputReader::start(read_end_, std::move(deliver), InputTuning{5ms, 5ms});
    ASSERT_TRUE(r.ok()) << r.status().to_string();
    reader_ = *std::move(r);
  }
  void type(std::string_view bytes) {
    ASSERT_EQ(::write(write_end_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int read_end_ = -1;
  int write_end_ = -1;
  std::unique_ptr<InputReader> reader_;
  Received received_;
};

TEST_F(ReaderOnPipe, HandsOnDecodedEventsAndCompletesThemWhenTheInputIsQuiet) {
  start(received_.deliver());
  type("a\x1b[A");
  type("\x1b");  // nothing follows: the Escape key
  type("\x1b[200~x\x1b[201~");
  const std::vector<Event> events = received_.wait_for(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(std::get<Key>(events[0]).ch, U'a');
  EXPECT_EQ(std::get<Key>(events[1]).code, KeyCode::kUp);
  EXPECT_EQ(std::get<Key>(events[2]).code, KeyCode::kEscape);
  EXPECT_EQ(std::get<Paste>(events[3]).text, "x");
}

TEST_F(ReaderOnPipe, EndsAtTheEndOfInputAndLetsGoOfItsDelivery) {
  start(received_.deliver());
  type("q");
  ::close(write_end_);
  // Closing the write end makes the reader's read() return 0, which ends its loop. Setting -1
  // stops the destructor from closing the end a second time.
  write_end_ = -1;
  EXPECT_TRUE(received_.wait_released());
  EXPECT_EQ(received_.wait_for(1).size(), 1u);
}

TEST_F(ReaderOnPipe, EndsWhenNobodyTakesEvents) {
  start(received_.deliver(false));
  type("ab");
  EXPECT_TRUE(received_.wait_released());
  // This is checked after the release, so the reader has already ended, and 'b', which follows the
  // refused 'a', can no longer arrive.
  EXPECT_EQ(received_.wait_for(1).size(), 1u) << "nothing after the refusal";
}

TEST_F(ReaderOnPipe, StopEndsAWaitingReader) {
  start(received_.deliver());
  // With nothing typed, the reader sits in poll() with no timeout, and only the stop pipe can wake
  // it.
  reader_->stop();
  EXPECT_TRUE(received_.wait_released());
  // The second stop() finds the thread already joined and returns.
  reader_->stop();
}

}  // namespace
}  // namespace vq::term
