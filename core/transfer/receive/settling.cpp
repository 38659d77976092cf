#include "core/transfer/receive/settling.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <string>
#include <system_error>

#include "core/async/pool_job.h"
#include "core/async/spawn.h"
#include "core/async/spawn_blocking.h"
#include "core/platform/files.h"
#include "core/storage/ids.h"
#include "core/transfer/receive/placement.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// Files of one batch finished and synced at once, at the most. A sync mostly waits for the
// disk, which serves several together: on a virtual disk here, 16 syncs in flight gave about
// 19 times the files per second of one.
constexpr std::size_t kSyncLanes = 16;

// `download_dir` / `rel`, without a trailing separator for the download folder itself.
fs::path below(const fs::path& download_dir, const fs::path& rel) {
  return rel.empty() ? download_dir : download_dir / rel;
}

// Syncs the folders that gained entries, then, once per transfer, each folder above them up
// to the download folder: a folder made for the transfer is only as durable as its entry.
Status sync_folders(const fs::path& download_dir, const OpenFolders& folders,
                    std::set<fs::path>& durable_folders, const SyncFn& sync) {
  std::set<fs::path> above;
  for (const auto& [rel, fd] : folders) {
    VQ_TRY(sync(fd.get(), below(download_dir, rel)));
    for (fs::path inner = rel; !inner.empty() && !durable_folders.contains(inner);
         inner = inner.parent_path()) {
      above.insert(inner.parent_path());
      durable_folders.insert(inner);
    }
  }
  for (const fs::path& rel : above) {
    if (folders.contains(rel)) continue;  // synced above
    fs::path folder = below(download_dir, rel);
    VQ_ASSIGN_OR_RETURN(platform::Fd fd, platform::open_file(folder, O_RDONLY | O_DIRECTORY));
    VQ_TRY(sync(fd.get(), folder));
  }
  return Status();
}

}  // namespace

Status fsync_fd(int fd, const fs::path& path) {
  if (::fsync(fd) != 0) return platform::os_error(errno, "sync", path);
  return Status();
}

SyncedRun finish_files(std::span<PendingFile> files, const SyncFn& sync) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    PendingFile& file = files[i];
    auto failed = [&](SettleFailure::Kind kind, Status error) {
      return SyncedRun{i, SettleFailure{file.idx, kind, std::move(error)}};
    };
    Result<WrittenPart> written = file.finish();
    if (!written.ok()) return failed(SettleFailure::Kind::kWrite, written.status());
    // Byte for byte: a digest in upper case does not match.
    if (storage::to_hex_32(written->digest) != file.sha256) {
      written->fd.reset();
      std::error_code ignored;
      fs::remove(file.part, ignored);
      return failed(SettleFailure::Kind::kMismatch, Status());
    }
    Status synced = sync(written->fd.get(), file.part);
    if (!synced.ok()) return failed(SettleFailure::Kind::kWrite, std::move(synced));
  }
  return {files.size(), std::nullopt};
}

SettledBatch place_files(const fs::path& download_dir, std::span<const PendingFile> files,
                         SyncedRun synced, std::set<fs::path>& durable_folders,
                         const SyncFn& sync) {
  SettledBatch out;
  out.failure = std::move(synced.failure);
  OpenFolders folders;
  for (std::size_t i = 0; i < synced.count; ++i) {
    Result<fs::path> placed = place_file_below(files[i].part, download_dir, files[i].rel, folders);
    if (!placed.ok()) {
      out.failure = SettleFailure{files[i].idx, SettleFailure::Kind::kPlace, placed.status()};
      break;
    }
    out.placed.emplace_back(files[i].idx, std::move(placed).value());
  }
  Status folders_synced = sync_folders(download_dir, folders, durable_folders, sync);
  if (!folders_synced.ok()) {
    out.placed.clear();
    out.failure =
        SettleFailure{files.front().idx, SettleFailure::Kind::kWrite, std::move(folders_synced)};
  }
  return out;
}

Settler::Settler(asio::any_io_executor ex, asio::thread_pool& pool, fs::path download_dir,
                 SyncFn sync)
    : ex_(std::move(ex)),
      pool_(&pool),
      shared_(std::make_shared<Shared>(Shared{std::move(download_dir), std::move(sync), {}})) {}

void Settler::add(PendingFile file) {
  waiting_bytes_ += file.bytes;
  waiting_.push_back(std::move(file));
  if (!running()) start();
}

asio::awaitable<void> Settler::run(asio::thread_pool& pool, std::shared_ptr<Shared> shared,
                                   std::shared_ptr<Batch> batch) {
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  // The files' syncs in lanes: each is a wait for the disk, and the disk serves several at once.
  std::size_t n = batch->files.size();
  std::size_t lanes = std::min(kSyncLanes, n);
  batch->lanes.resize(lanes);
  std::vector<async::PoolJob> jobs;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    std::size_t begin = n * lane / lanes;
    std::size_t end = n * (lane + 1) / lanes;
    jobs.push_back(async::start_pool_job(ex, pool, [shared, batch, lane, begin, end] {
      batch->lanes[lane] =
          finish_files(std::span(batch->files).subspan(begin, end - begin), shared->sync);
      return Status();
    }));
  }
  // The synced run in order: up to the first lane that stopped short.
  SyncedRun synced{0, std::nullopt};
  bool short_seen = false;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    Status ran = co_await async::finish_pool_job(std::move(jobs[lane]));
    if (short_seen) continue;
    std::size_t begin = n * lane / lanes;
    std::size_t end = n * (lane + 1) / lanes;
    SyncedRun& run = batch->lanes[lane];
    if (!ran.ok())
      run = {0, SettleFailure{batch->files[begin].idx, SettleFailure::Kind::kWrite, ran}};
    synced.count = begin + run.count;
    synced.failure = std::move(run.failure);
    short_seen = begin + run.count < end;
  }
  // Named, not made inside the co_await: the g++ 12 co_await workaround (CMakeLists.txt).
  auto place_job = [shared, batch, synced = std::move(synced)] {
    batch->result = place_files(shared->download_dir, batch->files, synced, shared->durable_folders,
                                shared->sync);
  };
  Status placed = co_await async::spawn_blocking(pool, std::move(place_job));
  if (!placed.ok()) {
    // Nothing of the batch is known to be durable.
    batch->result =
        SettledBatch{{}, SettleFailure{batch->first, SettleFailure::Kind::kWrite, placed}};
  }
  batch->ended = true;
  batch->on_end.notify();
}

void Settler::start() {
  batch_ = std::make_shared<Batch>();
  batch_->files = std::exchange(waiting_, {});
  batch_->size = batch_->files.size();
  batch_->bytes = std::exchange(waiting_bytes_, 0);
  batch_->first = batch_->files.front().idx;
  async::spawn(ex_, "settling", run(*pool_, shared_, batch_));
}

asio::awaitable<void> Settler::wait() {
  std::shared_ptr<Batch> batch = batch_;
  if (!batch->ended) co_await batch->on_end.wait();
}

SettledBatch Settler::take() {
  SettledBatch result = std::move(batch_->result);
  batch_.reset();
  if (result.failure) {
    waiting_.clear();
    waiting_bytes_ = 0;
  } else if (!waiting_.empty()) {
    start();
  }
  return result;
}

}  // namespace vq::transfer
