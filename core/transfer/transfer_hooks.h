// The node hooks through which file transfers plug into the engine.
#ifndef VQ_CORE_TRANSFER_TRANSFER_HOOKS_H_
#define VQ_CORE_TRANSFER_TRANSFER_HOOKS_H_

#include "core/node/node.h"

namespace vq::transfer {

// Sets `hooks.restore_transfers`: at start, the reading of the transfers received whole
// (completed_receives.h), the clean-up of stale partial downloads (on the blocking pool) and
// the restoring of the outbox's jobs; and `hooks.serve_transfer`, the receiving side of
// incoming transfer connections (serve_transfer.h), which shares that record.
void add_transfer_hooks(node::NodeHooks& hooks);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_TRANSFER_HOOKS_H_
