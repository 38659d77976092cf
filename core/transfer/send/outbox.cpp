#include "core/transfer/send/outbox.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <utility>

#include "core/async/spawn_blocking.h"
#include "core/node/ids.h"
#include "core/node/peers.h"
#include "core/platform/files.h"
#include "core/transfer/send/outgoing_jobs.h"
#include "core/transfer/send/selection.h"

namespace vq::transfer {

namespace fs = std::filesystem;

namespace {

// An outbox file larger than this is no job we wrote: 20,000 files of long paths stay far
// below it.
constexpr std::size_t kMaxJobFile = 64 * 1024 * 1024;
constexpr std::string_view kJobSuffix = ".json";

// The tid an outbox file name stands for: "{tid}.json"; empty for any other name.
std::string_view tid_of_file(std::string_view name) {
  if (name.size() <= kJobSuffix.size() || !name.ends_with(kJobSuffix)) return {};
  return name.substr(0, name.size() - kJobSuffix.size());
}

// The job in the outbox file at `path`, if it is one worth restoring under `tid`.
std::optional<OutgoingJob> restorable_job(const fs::path& path, std::string_view tid,
                                          std::int64_t now, std::int64_t max_age) {
  if (tid.empty()) return std::nullopt;
  Result<std::string> text = platform::read_file(path, kMaxJobFile);
  if (!text.ok()) return std::nullopt;
  Result<OutgoingJob> job = parse_outgoing_job(*text);
  // A file whose tid is not its name would never be deleted when its job ends.
  if (!job.ok() || job->tid != tid || now - job->created >= max_age) return std::nullopt;
  return std::move(job).value();
}

}  // namespace

asio::awaitable<Result<std::string>> send_files(std::shared_ptr<Transfers> transfers,
                                                std::string peer_id,
                                                std::vector<std::string> paths) {
  const std::shared_ptr<node::Node>& node = transfers->node();
  {
    auto store = node->store.lock();
    auto seen = store->state.peers_seen.find(peer_id);
    if (seen == store->state.peers_seen.end()) co_return Status::error("unknown device");
    if (seen->second.blocked) {
      const storage::SeenPeer& peer = seen->second;
      co_return Status::error("You blocked " + (peer.alias.empty() ? peer.name : peer.alias) +
                              ". Unblock it to send files.");
    }
  }
  std::string tid = node::new_id();
  std::string peer_name = node::peer_name(*node, peer_id);
  // A named local: the g++ 12 co_await workaround (CMakeLists.txt).
  auto build = [tid, peer_id = std::move(peer_id), peer_name = std::move(peer_name),
                paths = std::move(paths)]() mutable {
    return build_send_selection(tid, std::move(peer_id), std::move(peer_name), std::move(paths));
  };
  Result<OutgoingJob> job = co_await async::spawn_blocking(node->blocking, std::move(build));
  if (!job.ok()) co_return job.status();
  save_outgoing_job(*node, *job);
  start_outgoing_job(transfers, std::move(job).value(), api::TransferState::kQueued);
  co_return tid;
}

void save_outgoing_job(node::Node& node, const OutgoingJob& job) {
  fs::path target = outbox_job_path(node.data_dir, job.tid);
  fs::path temp = target;
  temp.replace_extension("tmp-" + std::to_string(::getpid()));
  Result<std::string> text = outgoing_job_json(job);
  Status saved = text.ok() ? platform::replace_file(target, temp, *text) : text.status();
  if (!saved.ok()) {
    node::log_notice(node, "Could not save the transfer for resuming: " + saved.to_string());
  }
}

void restore_outgoing_jobs(const std::shared_ptr<Transfers>& transfers) {
  const node::Node& node = *transfers->node();
  fs::path outbox = node.data_dir / "outbox";
  Result<std::vector<std::string>> names = platform::list_directory(outbox);
  if (!names.ok()) return;
  std::int64_t now = node::now_ms();
  std::int64_t max_age = node.options.tuning.job_max_age.count();
  for (const std::string& name : *names) {
    fs::path path = outbox / name;
    std::optional<OutgoingJob> job = restorable_job(path, tid_of_file(name), now, max_age);
    if (!job) {
      // unlink leaves a folder alone; a failure changes nothing.
      ::unlink(path.c_str());
      continue;
    }
    start_outgoing_job(transfers, std::move(*job), api::TransferState::kInterrupted);
  }
}

}  // namespace vq::transfer
