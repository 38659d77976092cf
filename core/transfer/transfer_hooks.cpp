#include "core/transfer/transfer_hooks.h"

#include <asio/post.hpp>
#include <filesystem>

#include "core/node/ids.h"
#include "core/transfer/receive/serve_transfer.h"
#include "core/transfer/receive/stale_partials.h"
#include "core/transfer/send/outbox.h"

namespace vq::transfer {

void add_transfer_hooks(node::NodeHooks& hooks) {
  hooks.restore_transfers = [](node::Node& node) {
    std::filesystem::path download_dir = node::config_snapshot(node).download_dir;
    asio::post(node.blocking,
               [download_dir, now = node::now_ms(), max_age = node.options.tuning.job_max_age] {
                 cleanup_stale_partials(download_dir, now, max_age);
               });
    restore_outgoing_jobs(node);
  };
  hooks.serve_transfer = serve_transfer;
}

}  // namespace vq::transfer
