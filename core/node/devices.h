// The user's management of remembered devices and read marks: manual addresses, a device's
// alias and flags, forgetting a device, and marking a conversation read. Forgetting every
// unused device is in unused_peers.h.
//
// Each operation takes the node's locks one after another, never two at a time, and publishes
// the peers event at once rather than debounced: the user just asked for the change and
// waits to see it.
#ifndef VQ_CORE_NODE_DEVICES_H_
#define VQ_CORE_NODE_DEVICES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "core/api/peer_info.h"
#include "core/api/request.h"
#include "core/base/result.h"
#include "core/base/status.h"
#include "core/node/node.h"

namespace vq::node {

// An alias the user gives a device has at most this many characters (after trimming).
inline constexpr std::size_t kMaxAliasChars = 48;

// Adds `spec` (trimmed of white space) to the manual peer addresses unless the list already
// holds it byte for byte, and hands the list to update_settings, which stores it, publishes
// the config event and wakes the manual dialler (also for an address already listed). Fails,
// changing nothing, with update_settings' problems, e.g. "Invalid address: "{}" (use host or
// host:port).". The node's thread.
Status add_peer(Node& node, std::string_view spec);

// What update_peer changed.
struct PeerUpdate {
  api::PeerInfo peer;          // the device as it is now
  bool newly_blocked = false;  // the patch blocked it, and it was not blocked before
};

// Changes the remembered device `id` as `patch` says (absent members keep their values) and
// returns its new PeerInfo. An alias is trimmed; one equal to the device's own name, or blank,
// removes the alias. Blocking a device that was not blocked ends its session with bye (what
// it has going in the wings above the node is the engine's to end); a patch that gives
// blocked false asks ensure_connected to dial the device. Always schedules a state save and
// publishes the peers event. Fails, changing nothing, with "The name is too long (max 48
// characters)." or "unknown device" (not remembered, or this device itself). The node's
// thread.
Result<PeerUpdate> update_peer(Node& node, const std::string& id, const api::PeerPatch& patch);

// Forgets the offline device `id`: its remembered record and read mark, its discovered
// address, reconnect count and recent message ids, and its conversation's history file;
// then schedules a state save and publishes the peers event. Its transfers are the engine's
// to cut off afterwards.
// A history file that cannot be deleted gives the notice "Could not delete the chat history:
// {}" and is no failure. Fails, changing nothing, with "{} is online; only offline devices can
// be removed.", "unknown device" or "{} is blocked; unblock it first.". The node's thread.
Status forget_peer(Node& node, const std::string& id);

// Removes everything the node keeps of device `id`: its remembered record and read mark, its
// standing as a new device, discovered address, reconnect count, recent and unacknowledged
// message ids, and its conversation's history file (when it is its own: owns_history_file,
// history.h);
// then schedules a state save. A history file that cannot be deleted gives the notice "Could
// not delete the chat history: {}". Publishes nothing; its session, if any, is the caller's.
// The node's thread.
void erase_device(Node& node, const std::string& id);

// Marks conversation `conv` (any id) read as of now and schedules a state save. Publishes
// nothing. The node's thread.
void mark_read(Node& node, const std::string& conv);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_DEVICES_H_
