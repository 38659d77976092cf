/*
 * Starts each test engine as the programs do. The layer's start hook registers the Wings hooks,
 * starts the node with them, and composes Wings around it into engine.wings, which wings_of casts
 * back. Its shut_down hook awaits the wings' shutdown.
 */
#include "core/engine/test_wings.h"

#include <utility>

namespace vq::engine::testing {

using node::testing::TestEngine;

node::testing::TestLayer wings_layer(transfer::FreeSpace free_space) {
  node::testing::TestLayer layer;
  layer.start = [free_space](TestEngine& engine, asio::any_io_executor executor,
                             asio::thread_pool& blocking, node::NodeOptions options,
                             node::NodeHooks hooks) -> Result<std::shared_ptr<node::Node>> {
    // Runs before the hooks are moved into Node::start; the slot it returns is handed to compose
    // afterwards.
    transfer::TransfersSlot slot = Wings::add_hooks(hooks);
    VQ_ASSIGN_OR_RETURN(
        std::shared_ptr<node::Node> node,
        node::Node::start(std::move(executor), blocking, std::move(options), std::move(hooks)));
    engine.wings = Wings::compose(node, slot, free_space);
    return node;
  };
  layer.shut_down = [](TestEngine& engine) -> asio::awaitable<void> {
    std::shared_ptr<Wings> wings = wings_of(engine);
    co_await wings->shutdown();
  };
  return layer;
}

std::shared_ptr<Wings> wings_of(const TestEngine& engine) {
  return std::static_pointer_cast<Wings>(engine.wings);
}

}  // namespace vq::engine::testing
