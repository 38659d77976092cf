/*
 * Builds a test layer that starts the transfer service on a node and stops it again. start
 * registers a hook bound to a shared weak slot, starts the node, then fills the slot through
 * start_transfers and keeps the service as the engine's wings. shut_down stops the transfers and
 * then the node, and waits for receives to end before releasing it.
 */
#include "core/transfer/test_transfers.h"

#include <utility>

#include "core/transfer/transfer_start.h"

namespace vq::transfer::testing {
namespace {

using node::testing::TestEngine;

asio::awaitable<void> shut_down(std::shared_ptr<Transfers> transfers) {
  transfers->stop();
  co_await transfers->node()->stop();
  co_await transfers->receives_ended();
  transfers->node()->release();
}

}  // namespace

node::testing::TestLayer transfer_layer(FreeSpace free_space) {
  node::testing::TestLayer layer;
  layer.start = [free_space](TestEngine& engine, asio::any_io_executor executor,
                             asio::thread_pool& blocking, node::NodeOptions options,
                             node::NodeHooks hooks) -> Result<std::shared_ptr<node::Node>> {
    // Shared by the hook and start_transfers, so a hook registered before the node starts can
    // reach the service made after it.
    auto slot = std::make_shared<std::weak_ptr<Transfers>>();
    add_transfer_hook(hooks, slot);
    VQ_ASSIGN_OR_RETURN(
        std::shared_ptr<node::Node> node,
        node::Node::start(std::move(executor), blocking, std::move(options), std::move(hooks)));
    engine.wings = start_transfers(node, std::make_shared<DownloadFolder>(free_space), slot);
    return node;
  };
  layer.shut_down = [](TestEngine& engine) { return shut_down(transfers_of(engine)); };
  return layer;
}

std::shared_ptr<Transfers> transfers_of(const TestEngine& engine) {
  // Valid only when wings was set by this layer's start.
  return std::static_pointer_cast<Transfers>(engine.wings);
}

}  // namespace vq::transfer::testing
