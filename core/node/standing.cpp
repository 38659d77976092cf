/*
 * Finds a device's standing in the remembered state's peers_seen map, kUnknown when absent; both
 * node helpers take the store lock for one lookup.
 */
#include "core/node/standing.h"

namespace vq::node {

Standing standing_of(const storage::State& state, const std::string& id) {
  auto it = state.peers_seen.find(id);
  return it == state.peers_seen.end() ? Standing::kUnknown : it->second.standing;
}

Standing device_standing(Node& node, const std::string& id) {
  return standing_of(node.store.lock()->state, id);
}

bool is_saved(Node& node, const std::string& id) {
  return device_standing(node, id) == Standing::kSaved;
}

}  // namespace vq::node
