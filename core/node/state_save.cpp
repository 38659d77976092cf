#include "core/node/state_save.h"

#include <utility>

#include "core/async/race.h"
#include "core/node/new_devices.h"

namespace vq::node {

namespace {

enum class AfterShutdown : bool { kSkip, kWrite };

void write_state(Node& node, AfterShutdown after_shutdown) {
  Status saved;
  {
    auto store = node.store.lock();
    // Tested under the store lock, which shutdown's own save takes too: a delayed save either
    // comes before that one or writes nothing.
    if (after_shutdown == AfterShutdown::kSkip && node.shutdown_token.is_cancelled()) return;
    storage::Store kept = *store;
    leave_out_sightings(kept.state);
    saved = storage::save_state(kept);
  }
  if (!saved.ok()) log_notice(node, "Could not save state: " + saved.to_string());
}

}  // namespace

void schedule_state_save(Node& node) {
  if (!node.options.persist) return;
  if (node.pending.state_save.exchange(true)) return;
  spawn_task(node, "state save", state_save_task(node.shared_from_this()));
}

void save_state_now(Node& node) { write_state(node, AfterShutdown::kWrite); }

asio::awaitable<void> state_save_task(std::shared_ptr<Node> node) {
  bool waited = co_await async::until_cancelled(
      node->shutdown_token, async::sleep_for(node->options.tuning.state_save_delay));
  node->pending.state_save.store(false);
  if (waited) write_state(*node, AfterShutdown::kSkip);
}

}  // namespace vq::node
