/*
 * Catches SIGINT, SIGTERM and SIGHUP on an Asio signal set and queues them in a channel. The
 * constructor registers the signals and spawns catch_signals, which forwards each signal until its
 * wait is cancelled. next(), ready() and try_take() read from the channel's receiver.
 */
#include "cli/stop_signals.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <csignal>
#include <utility>

#include "core/async/spawn.h"

namespace vq::cli {
namespace {

asio::awaitable<void> catch_signals(std::shared_ptr<asio::signal_set> set,
                                    async::UnboundedChannel<int>::Sender caught) {
  for (;;) {
    auto [error, number] =
        co_await set->async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    // The destructor's cancel ends the wait this way, and the task stops without sending.
    if (error == asio::error::operation_aborted) co_return;  // the value is gone
    // Any other failed wait is queued as SIGINT and ends the task, so a reader is still told to
    // stop.
    caught.send(error ? SIGINT : int{number});
    if (error) co_return;
  }
}

}  // namespace

StopSignals::StopSignals(const asio::any_io_executor& executor)
    : set_(std::make_shared<asio::signal_set>(executor)) {
  asio::error_code ignored;  // a signal that cannot be caught keeps its default action
  set_->add(SIGINT, ignored);
  set_->add(SIGTERM, ignored);
  set_->add(SIGHUP, ignored);
  auto [sender, receiver] = async::UnboundedChannel<int>::create();
  caught_ = std::move(receiver);
  async::spawn(executor, "stop signals", catch_signals(set_, std::move(sender)));
}

// cancel completes the task's pending wait with operation_aborted; clear returns the three signals
// to their default action.
StopSignals::~StopSignals() {
  asio::error_code ignored;
  set_->cancel(ignored);
  set_->clear(ignored);
}

asio::awaitable<int> StopSignals::next() {
  // When the channel yields no value, the wait is reported as SIGINT.
  std::optional<int> number = co_await caught_.recv();
  co_return number.value_or(SIGINT);
}

}  // namespace vq::cli
