#include "core/async/fan_out.h"

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cassert>
#include <memory>
#include <utility>

namespace vq::async {

asio::awaitable<void> fan_out(asio::thread_pool& pool, std::size_t parts,
                              std::function<void(std::size_t)> part) {
  assert(parts >= 1);
  asio::any_io_executor home = co_await asio::this_coro::executor;
  auto initiate = [&pool, parts, &part, home](auto handler) {
    // Whoever finishes the last part hands the completion back home. Counted as work of the
    // home io_context meanwhile, so its run() does not return while parts are out.
    auto back = asio::prefer(home, asio::execution::outstanding_work.tracked);
    struct Join {
      std::atomic<std::size_t> left;
      decltype(handler) done;
      decltype(back) home;
      void part_done() {
        if (left.fetch_sub(1, std::memory_order_acq_rel) == 1) {
          asio::post(home, std::move(done));
        }
      }
    };
    auto join = std::make_shared<Join>(parts, std::move(handler), std::move(back));
    for (std::size_t i = 1; i < parts; ++i) {
      asio::post(pool, [join, &part, i] {
        part(i);
        join->part_done();
      });
    }
    part(0);
    join->part_done();
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate),
                                                                       asio::use_awaitable);
}

}  // namespace vq::async
