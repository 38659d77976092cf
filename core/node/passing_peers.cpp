#include "core/node/passing_peers.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/node/peers.h"
#include "core/node/state_save.h"

namespace vq::node {
namespace {

bool take_out(std::deque<std::string>& passing, const std::string& id) {
  auto it = std::find(passing.begin(), passing.end(), id);
  if (it == passing.end()) return false;
  passing.erase(it);
  return true;
}

}  // namespace

void note_passing_peer(Node& node, const std::string& id) {
  std::vector<std::string> candidates;
  {
    auto passing = node.passing_peers.lock();
    if (std::find(passing->begin(), passing->end(), id) == passing->end()) passing->push_back(id);
    if (passing->size() <= kMaxPassingPeers) return;
    candidates.assign(passing->begin(), passing->end());
  }
  // The oldest that is offline goes; a device with a session stays while it is online.
  std::optional<std::string> oldest;
  {
    auto sessions = node.sessions.lock();
    for (const std::string& candidate : candidates) {
      if (candidate != id && !sessions->contains(candidate)) {
        oldest = candidate;
        break;
      }
    }
  }
  if (!oldest) return;
  {
    auto passing = node.passing_peers.lock();
    // Confirmed meanwhile: it stays.
    if (!take_out(*passing, *oldest)) return;
  }
  {
    auto store = node.store.lock();
    store->state.peers_seen.erase(*oldest);
    store->state.last_read.erase(*oldest);
  }
  node.discovered.lock()->erase(*oldest);
  node.reconnect_attempts.lock()->erase(*oldest);
  node.recent_message_ids.lock()->erase(*oldest);
  schedule_peers_event(node);
}

void end_passing(Node& node, const std::string& id) {
  if (take_out(*node.passing_peers.lock(), id)) schedule_state_save(node);
}

std::set<std::string> passing_peer_ids(Node& node) {
  auto passing = node.passing_peers.lock();
  return std::set<std::string>(passing->begin(), passing->end());
}

}  // namespace vq::node
