/*
 * Carries out the user's changes to remembered devices. add_peer passes a new manual list to
 * update_settings. update_peer edits the SeenPeer under the store lock, then, with the lock
 * released, may end a session, saves, publishes a freshly built peer list and may dial.
 * forget_peer checks the online and blocked states before erase_device, which clears each
 * per-device table under that table's own lock. mark_read only stamps last_read and schedules a
 * save.
 */
#include "core/node/devices.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/node/chat.h"
#include "core/node/dial.h"
#include "core/node/history.h"
#include "core/node/ids.h"
#include "core/node/new_devices.h"
#include "core/node/peers.h"
#include "core/node/session.h"
#include "core/node/settings.h"
#include "core/node/state_save.h"
#include "core/storage/unicode.h"
#include "core/wire/frame.h"

namespace vq::node {
namespace {

Status unknown_device() { return Status::error("unknown device"); }

// Ends the session of a newly blocked device, with bye.
void end_session(Node& node, const std::string& id) {
  // The table's lock is a temporary released at the end of this statement. give_up_session
  // therefore sends bye without the session table held.
  std::optional<Session> session = remove_session(*node.sessions.table.lock(), id);
  if (session) give_up_session(*session);
}

}  // namespace

Status add_peer(Node& node, std::string_view spec) {
  // The list is built from a copy of the config. Nothing is stored unless update_settings accepts
  // the whole list. Duplicates are compared after trimming, byte for byte, so "LocalHost" and
  // "localhost" are both kept.
  std::vector<std::string> addresses = config_snapshot(node).manual_peers;
  std::string trimmed(storage::trim_white_space(spec));
  if (std::find(addresses.begin(), addresses.end(), trimmed) == addresses.end()) {
    addresses.push_back(std::move(trimmed));
  }
  api::ConfigPatch patch;
  patch.manual_peers = std::move(addresses);
  // This runs even when the address was already listed, which is what wakes the dialler again.
  return update_settings(node, std::move(patch)).status();
}

Result<PeerUpdate> update_peer(Node& node, const std::string& id, const api::PeerPatch& patch) {
  std::optional<std::string> alias;
  if (patch.alias) {
    // The alias is checked before the id and before any lock is taken. Its length is counted in
    // characters, so 48 two-byte characters pass.
    alias = std::string(storage::trim_white_space(*patch.alias));
    if (storage::char_count(*alias) > kMaxAliasChars) {
      return Status::error("The name is too long (max 48 characters).");
    }
  }
  // This device is not in its own list; refused before anything changes.
  if (id == node.identity.id) return unknown_device();

  bool newly_blocked = false;
  {
    auto store = node.store.lock();
    auto it = store->state.peers_seen.find(id);
    if (it == store->state.peers_seen.end()) return unknown_device();
    storage::SeenPeer& peer = it->second;
    // The old flag is kept so newly_blocked is true only on a change from unblocked to blocked;
    // blocking twice gives false.
    bool was_blocked = peer.blocked;
    // A blank alias trims to empty, and an alias equal to the device's own name is stored as empty
    // too. Both leave the device with no alias.
    if (alias) peer.alias = *alias == peer.name ? std::string() : std::move(*alias);
    if (patch.pinned) peer.pinned = *patch.pinned;
    if (patch.blocked) peer.blocked = *patch.blocked;
    if (patch.files) peer.files = *patch.files;
    newly_blocked = peer.blocked && !was_blocked;
  }
  // This runs after the store lock is released, keeping to one lock at a time.
  if (newly_blocked) end_session(node, id);

  save_device(node, id);
  schedule_state_save(node);
  // The PeerInfo returned is taken from the same list that is published, so the caller and the
  // event agree.
  std::vector<api::PeerInfo> peers = list_peers(node);
  auto found =
      std::find_if(peers.begin(), peers.end(), [&](const api::PeerInfo& p) { return p.id == id; });
  std::optional<api::PeerInfo> changed;
  if (found != peers.end()) changed = *found;
  publish_peers(node, std::move(peers));
  // An optional<bool> equals false only when it holds false. A patch that leaves blocked absent
  // therefore does not dial.
  if (patch.blocked == false) ensure_connected(node, id);
  if (!changed) return unknown_device();
  return PeerUpdate{std::move(*changed), newly_blocked};
}

Status forget_peer(Node& node, const std::string& id) {
  // The online check runs first, with only the session table locked. The blocked check runs next
  // under the store lock, and its message prefers the alias over the name.
  if (node.sessions.table.lock()->contains(id)) {
    return Status::error(peer_name(node, id) + " is online; only offline devices can be removed.");
  }
  {
    auto store = node.store.lock();
    auto it = store->state.peers_seen.find(id);
    if (it == store->state.peers_seen.end()) return unknown_device();
    const storage::SeenPeer& peer = it->second;
    if (peer.blocked) {
      return Status::error((peer.alias.empty() ? peer.name : peer.alias) +
                           " is blocked; unblock it first.");
    }
  }
  erase_device(node, id);
  publish_peers_now(node);
  return Status();
}

void erase_device(Node& node, const std::string& id) {
  {
    auto store = node.store.lock();
    // Erasing an id a map lacks does nothing, so erase_device also works on a device with only a
    // partial record.
    store->state.peers_seen.erase(id);
    store->state.last_read.erase(id);
  }
  forget_new_device(node, id);
  node.discovery.discovered.lock()->erase(id);
  node.dialling.reconnect_attempts.lock()->erase(id);
  node.delivery.recent_ids.lock()->erase(id);
  node.delivery.unacknowledged.lock()->erase(id);
  // Only a history file the device owns is removed. An id whose characters the file naming drops
  // could otherwise map onto another conversation's file.
  if (owns_history_file(node, id)) {
    Status removed = node.chat_log.remove(id);
    if (!removed.ok()) {
      log_notice(node, "Could not delete the chat history: " + removed.to_string());
    }
  }
  schedule_state_save(node);
}

void mark_read(Node& node, const std::string& conv) {
  // Any id is accepted, and operator[] creates the entry when it is missing.
  node.store.lock()->state.last_read[conv] = now_ms();
  schedule_state_save(node);
}

}  // namespace vq::node
