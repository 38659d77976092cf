// A device's standing: what the user's acts have made of it, and so what the bounds on devices
// may do to it. One answer, from one record, for every bound:
// - saved: the user acted towards it (replied, sent it files, accepted its files by hand, renamed,
//   pinned or blocked it, set its files policy), or "state.json" holds it as such. Never given up
//   to make room for another, and first in every shared pool.
// - new: it greeted with a key and the user has not acted towards it. Remembered and stored as a
//   saved device is, but bounded in number and bytes (admission.h).
// - sighting: discovery announced it and it never greeted: it holds no key. Listed while the
//   engine runs, never written, and counted against no bound of new devices.
// - unknown: no record holds the id (never met, forgotten, evicted, or refused). Whatever it
//   still does is held to the bounds of a new device.
// Acting towards a device makes it saved; what a device does itself (chatting, offering,
// acknowledging), and a transfer accepted automatically, changes nothing.
#ifndef VQ_CORE_NODE_STANDING_H_
#define VQ_CORE_NODE_STANDING_H_

#include <string>

#include "core/node/node.h"
#include "core/storage/state.h"

namespace vq::node {

using storage::Standing;

// The standing of device `id` by its record in `state`: kUnknown when none holds it. Pure.
Standing standing_of(const storage::State& state, const std::string& id);

// The standing of device `id` as the engine remembers it now. Takes the store lock.
Standing device_standing(Node& node, const std::string& id);

// Whether device `id` is saved now: every other standing is held to the bounds on new devices.
// Takes the store lock.
bool is_saved(Node& node, const std::string& id);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_STANDING_H_
