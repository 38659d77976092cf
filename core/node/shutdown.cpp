// Node::stop and Node::release: the node's steps of the engine's shutdown.
#include <utility>
#include <variant>
#include <vector>

#include "core/async/race.h"
#include "core/async/spawn_blocking.h"
#include "core/node/node.h"
#include "core/node/session.h"
#include "core/node/state_save.h"

namespace vq::node {
namespace {

// Asks the beacon task for its goodbye and waits for its answer, at most `limit`. A task that
// has already ended cannot take the command, and then nothing is waited for.
asio::awaitable<void> stop_beacon(BeaconHandle beacon, std::chrono::milliseconds limit) {
  auto [done, answer] = async::OneShot<std::monostate>::create();
  if (!beacon.commands.send(BeaconCommand{BeaconCommand::Stop{std::move(done)}})) co_return;
  co_await async::with_timeout(limit, answer.recv());
}

}  // namespace

asio::awaitable<void> Node::stop() {
  // Keeps the node alive to the end, whoever else lets go of it meanwhile.
  std::shared_ptr<Node> self = shared_from_this();
  shutdown_token.cancel();

  // The writers send what is queued, the bye last, and the connections close. No peers
  // event: the node is going away.
  std::unordered_map<std::string, Session> ended = std::exchange(*sessions.table.lock(), {});
  for (auto& [id, session] : ended) give_up_session(session);
  ended.clear();

  std::optional<DiscoveryHandles> running = std::exchange(*discovery.handles.lock(), {});
  if (running) {
    if (running->beacon) {
      co_await stop_beacon(std::move(*running->beacon), options.tuning.beacon_stop_limit);
    }
    if (running->mdns) {
      // Its outcome, a failure of the job included, changes nothing now.
      // A named local: the g++ 12 co_await workaround (CMakeLists.txt).
      auto stop = [mdns = std::move(running->mdns)] { mdns->shutdown(); };
      Status stopped = co_await async::spawn_blocking(blocking, std::move(stop));
      static_cast<void>(stopped);
    }
  }
}

void Node::release() {
  if (options.persist) save_state_now(*this);
  lock_file_.lock()->reset();
}

}  // namespace vq::node
