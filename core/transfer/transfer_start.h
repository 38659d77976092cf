// How the transfer wing joins its engine: the node hook through which accepted transfer
// connections reach it, and what it restores at start.
#ifndef VQ_CORE_TRANSFER_TRANSFER_START_H_
#define VQ_CORE_TRANSFER_TRANSFER_START_H_

#include <memory>

#include "core/node/node.h"
#include "core/transfer/transfers.h"

namespace vq::transfer {

// Where the node's hook finds the transfer wing, which is made after the node it serves: the
// engine fills it in once the wing exists. It holds the wing weakly, so the node, which keeps
// its hooks, never keeps the wing that keeps the node.
using TransfersSlot = std::shared_ptr<std::weak_ptr<Transfers>>;

// Sets `hooks.serve_transfer`: each transfer connection the node accepts is served
// (serve_transfer.h) by the wing in `slot` at that moment; with none there (not made yet, or
// gone with its engine) the connection closes after its welcome.
void add_transfer_hook(node::NodeHooks& hooks, TransfersSlot slot);

// Makes the transfer wing of `node`, receiving into `folder`, puts it into `slot` and starts
// it: the record of the transfers received whole is read (completed_receives.h), stale partial
// downloads are cleaned up on the blocking pool (stale_partials.h) and the outbox's jobs are
// restored (outbox.h). REQUIRES: the node's executor, right after the node started.
std::shared_ptr<Transfers> start_transfers(std::shared_ptr<node::Node> node,
                                           std::shared_ptr<DownloadFolder> folder,
                                           const TransfersSlot& slot);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_TRANSFER_START_H_
