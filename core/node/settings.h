// Settings changes from clients.
//
// update_settings checks every setting a ConfigPatch gives and either refuses the whole patch
// with every problem found, or applies it: saves "config.json", publishes the config event,
// announces new names to discovery and to every connected device, and wakes the manual
// dialler when the patch carries the manual addresses.
#ifndef VQ_CORE_NODE_SETTINGS_H_
#define VQ_CORE_NODE_SETTINGS_H_

#include <string>
#include <vector>

#include "core/api/request.h"
#include "core/base/result.h"
#include "core/node/node.h"
#include "core/storage/config.h"

namespace vq::node {

// The display name a user may choose has at most this many characters.
inline constexpr std::size_t kMaxDisplayNameChars = 48;

// Every problem of `patch`, in check order, as the sentences the user sees; none when it may
// be applied. Pure.
std::vector<std::string> settings_problems(const api::ConfigPatch& patch);

// Applies `patch` and returns whether a restart is needed for it to take full effect (it
// gives tcp_port or udp_port a value other than the stored one). Fails, changing nothing,
// with the problems of settings_problems joined by one space. A failed save of
// "config.json" is no failure: it is published as the notice "Could not save settings: {}"
// and the new settings stay in effect. The node's thread; never waits but for its locks.
Result<bool> update_settings(Node& node, api::ConfigPatch patch);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_SETTINGS_H_
