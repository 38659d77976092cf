/*
 * Joins the transfer wing to its node in two steps. add_transfer_hook installs a serve_transfer
 * hook that reads the weak slot on each accepted connection. A connection that arrives before
 * start_transfers fills the slot, or after the wing is gone, ends through close_unserved.
 * start_transfers makes the wing, fills the slot, opens the completed-receives record, posts the
 * stale-partial clean-up to the blocking pool and restores the outgoing jobs.
 */
#include "core/transfer/transfer_start.h"

#include <asio/post.hpp>
#include <filesystem>
#include <utility>

#include "core/node/ids.h"
#include "core/transfer/receive/serve_transfer.h"
#include "core/transfer/receive/stale_partials.h"
#include "core/transfer/send/outbox.h"

namespace vq::transfer {
namespace {

// Finishes at once without touching the channel. The hook must return an awaitable even when no
// wing is there to serve.
asio::awaitable<void> close_unserved() { co_return; }

}  // namespace

void add_transfer_hook(node::NodeHooks& hooks, TransfersSlot slot) {
  hooks.serve_transfer = [slot = std::move(slot)](std::shared_ptr<node::Node>,
                                                  secure::SecureChannel channel, wire::Hello hello,
                                                  node::Slot greeting) {
    std::shared_ptr<Transfers> transfers = slot->lock();
    if (!transfers) return close_unserved();
    return serve_transfer(std::move(transfers), std::move(channel), std::move(hello),
                          std::move(greeting));
  };
}

std::shared_ptr<Transfers> start_transfers(std::shared_ptr<node::Node> node_ptr,
                                           std::shared_ptr<DownloadFolder> folder,
                                           const TransfersSlot& slot) {
  auto transfers = std::make_shared<Transfers>(std::move(node_ptr), std::move(folder));
  *slot = transfers;
  node::Node& node = *transfers->node();
  const std::chrono::milliseconds max_age = node.options.tuning.job_max_age;
  transfers->completed().open(node.data_dir, max_age.count(), node.options.persist);
  std::filesystem::path download_dir = node::config_snapshot(node).download_dir;
  // The folder and the time are read now, on the node's executor, so the pool thread never reads
  // the node's config.
  asio::post(node.blocking, [download_dir, now = node::now_ms(), max_age] {
    cleanup_stale_partials(download_dir, now, max_age);
  });
  restore_outgoing_jobs(transfers);
  return transfers;
}

}  // namespace vq::transfer
