// Running an io_context in a test until something is done. For tests only.
#ifndef VQ_SERVICE_TEST_RUN_H_
#define VQ_SERVICE_TEST_RUN_H_

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <utility>

#include "core/async/test_support.h"

namespace vq::service::testing {

// Runs handlers of `io` until `done()` holds. A minute without a single handler to run, or two
// in all, fail the test rather than hang it: two services starting and greeting each other on
// a machine busy with a whole test run took more than ten seconds, and a browser's first
// sighting under AddressSanitizer, with the run four times over and a busy loop on every core,
// more than thirty.
inline void run_until(asio::io_context& io, const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (io.run_one_for(std::chrono::seconds(60)) == 0) {
      ADD_FAILURE() << "nothing happens";
      return;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "what the test waits for never comes, though the loop is busy";
      return;
    }
  }
}

// Runs `task` on `io` to its end and returns its value; rethrows what it threw.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  auto started = async::testing::start(io, std::move(task));
  run_until(io, [&] { return started->done; });
  if (started->error) std::rethrow_exception(started->error);
  if (!started->value) throw std::runtime_error("the task did not end");
  return *std::move(started->value);
}

inline void run(asio::io_context& io, asio::awaitable<void> task) {
  run(io, async::testing::with_value(std::move(task)));
}

}  // namespace vq::service::testing

#endif  // VQ_SERVICE_TEST_RUN_H_
