/*
 * Starts the engine that a program of this computer runs and serves requests through its handle.
 * start builds the node with this computer's options and the wings' hooks, attaches discovery,
 * composes the wings around the node, and then drains the log events published during the start
 * into notices. handle, events, snapshot and shutdown all work through the one shared Wings.
 */
#include "core/engine/engine.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/discovery/discovery_hooks.h"
#include "core/engine/handle_request.h"
#include "core/engine/wings.h"
#include "core/node/node.h"

namespace vq::engine {

bool discovery_enabled() {
  // Any value other than exactly "" or "0" turns discovery off, e.g. "00", " 0" or "false".
  const char* value = std::getenv("VQ_NO_DISCOVERY");
  if (value == nullptr) return true;
  std::string_view v = value;
  return v.empty() || v == "0";
}

node::NodeOptions program_options(std::optional<std::filesystem::path> data_dir, bool discovery) {
  node::NodeOptions options;
  options.data_dir = std::move(data_dir);
  options.os_name = "linux";
  options.device_kind = wire::DeviceKind::kComputer;
  options.beacon = discovery;
  options.beacon_broadcast = discovery;
  options.mdns = discovery;
  options.listen = true;
  options.lock = true;
  options.persist = true;
  return options;
}

Result<Engine> Engine::start(asio::any_io_executor executor, asio::thread_pool& blocking,
                             EngineOptions options) {
  // Subscribed as soon as the node exists, before it publishes anything: the notices of its
  // start would otherwise reach nobody.
  auto early = std::make_shared<std::optional<async::Broadcast<api::Event>::Receiver>>();
  node::NodeHooks hooks;
  transfer::TransfersSlot slot = Wings::add_hooks(hooks);
  // `early` is shared, so the lambda the node keeps and this function reach the same receiver.
  hooks.on_built = [early](node::Node& node) { early->emplace(node.events.subscribe()); };
  VQ_ASSIGN_OR_RETURN(
      std::shared_ptr<node::Node> node,
      node::Node::start(std::move(executor), blocking,
                        program_options(std::move(options.data_dir), options.discovery),
                        std::move(hooks)));
  node::attach_discovery(*node, discovery::start_discovery(*node, node::open_discovery(node)));
  std::shared_ptr<Wings> wings = Wings::compose(std::move(node), slot);
  std::vector<std::string> notices;
  // try_recv never waits: the loop takes what has been published so far and ends at the first
  // empty read.
  while (std::optional<async::Broadcast<api::Event>::Received> item = (*early)->try_recv()) {
    const auto* event = std::get_if<api::Event>(&*item);
    // Only log events become notices; a lag and every other kind of event are passed over.
    const auto* log = event != nullptr ? std::get_if<api::Event::Log>(&event->value) : nullptr;
    if (log != nullptr) notices.push_back(log->message);
  }
  early->reset();  // the node keeps the hook, and would keep this receiver lagging behind
  return Engine(std::move(wings), std::move(notices));
}

asio::awaitable<Result<api::Reply>> Engine::handle(api::Request request) const {
  return handle_request(std::move(request), wings_);
}

async::Broadcast<api::Event>& Engine::events() const { return wings_->node->events; }

asio::awaitable<api::Snapshot> Engine::snapshot() const {
  std::shared_ptr<Wings> wings = wings_;  // held while it is taken, whatever the caller holds
  api::Snapshot snapshot = co_await wings->snapshot();
  co_return snapshot;
}

asio::awaitable<void> Engine::shutdown() const {
  std::shared_ptr<Wings> wings = wings_;  // held while it stops, whatever the caller holds
  co_await wings->shutdown();
}

}  // namespace vq::engine
