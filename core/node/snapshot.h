// The client snapshot: the whole engine state a client starts from before it follows the
// events.
#ifndef VQ_CORE_NODE_SNAPSHOT_H_
#define VQ_CORE_NODE_SNAPSHOT_H_

#include <asio/awaitable.hpp>
#include <memory>

#include "core/api/snapshot.h"
#include "core/node/node.h"

namespace vq::node {

// The node's id, fingerprint, version and listening port; then, copied one after another
// under their own locks, the settings, the device list, every transfer row (finished ones
// included) and every pending offer; then the unread counts, counted on the blocking pool
// (none when that fails). The update status is always empty: updates belong to the service.
// Not atomic: a change made meanwhile may show in one part and not yet in another, and the
// events that follow reconcile it. Never fails. The node's thread.
asio::awaitable<api::Snapshot> build_snapshot(std::shared_ptr<Node> node);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_SNAPSHOT_H_
