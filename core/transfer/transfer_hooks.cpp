/*
 * Installs the node's two transfer hooks around one CompletedReceives record that both lambdas
 * share. At restore, the record is opened from the node's data folder with job_max_age. The
 * clean-up of stale partial downloads is posted to the blocking pool with the download folder and
 * time read at that moment. Then the outgoing jobs are restored. Each incoming transfer connection
 * is served with the same record, so it sees what restore read.
 */
#include "core/transfer/transfer_hooks.h"

#include <asio/post.hpp>
#include <filesystem>
#include <memory>

#include "core/node/ids.h"
#include "core/transfer/receive/completed_receives.h"
#include "core/transfer/receive/serve_transfer.h"
#include "core/transfer/receive/stale_partials.h"
#include "core/transfer/send/outbox.h"

namespace vq::transfer {

void add_transfer_hooks(node::NodeHooks& hooks) {
  auto completed = std::make_shared<CompletedReceives>();
  hooks.restore_transfers = [completed](node::Node& node) {
    completed->open(node.data_dir, node.options.tuning.job_max_age.count(), node.options.persist);
    std::filesystem::path download_dir = node::config_snapshot(node).download_dir;
    asio::post(node.blocking,
               [download_dir, now = node::now_ms(), max_age = node.options.tuning.job_max_age] {
                 cleanup_stale_partials(download_dir, now, max_age);
               });
    restore_outgoing_jobs(node);
  };
  hooks.serve_transfer = [completed](std::shared_ptr<node::Node> node,
                                     secure::SecureChannel channel, wire::Hello hello,
                                     node::Slot greeting) {
    return serve_transfer(std::move(node), std::move(channel), std::move(hello), completed,
                          std::move(greeting));
  };
}

}  // namespace vq::transfer
