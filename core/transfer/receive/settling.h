// Settling: received files made durable and moved to their places, in order, in batches.
//
// A received file is not safe yet: its bytes may still sit in the kernel's cache, and a file
// renamed into a folder keeps its new name after a power cut only once that folder is synced.
// So before a file is acknowledged it is
//
//   1. written out, checked against the sender's digest, and synced (its data and its size),
//   2. renamed to its place below the download folder, never over anything there (a file
//      whose name is taken goes to the first free "__{n}" name beside it),
//   3. and the folder it went to is synced, with once per transfer each folder above it up to
//      the download folder, so that a folder made for the transfer survives too.
//
// The files of a batch go through each step together: their syncs run in several lanes at
// once on the pool (the disk, or the file system's journal, serves syncs in flight together),
// then one pool job places them all and syncs their folders once. Files verified while a batch
// is being settled wait and form the next batch, so batches grow as long as syncs take, and
// receiving goes on meanwhile.
//
// Threads: Settler is used on the io_context's thread, one call at a time; the batches run on
// the pool. finish_files and place_files block and may run on any thread.
#ifndef VQ_CORE_TRANSFER_RECEIVE_SETTLING_H_
#define VQ_CORE_TRANSFER_RECEIVE_SETTLING_H_

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/async/notify.h"
#include "core/base/status.h"
#include "core/platform/fd.h"
#include "core/transfer/receive/part_file.h"

namespace vq::transfer {

// Forces what `fd` holds, a file or a folder at `path`, to stable storage. fsync, unless a
// test watches what is synced when. Called from several pool threads at once.
using SyncFn = std::function<Status(int fd, const std::filesystem::path& path)>;
Status fsync_fd(int fd, const std::filesystem::path& path);

// A received file whose bytes all arrived, on its way to its place.
struct PendingFile {
  std::uint32_t idx = 0;
  // Writes what is still buffered and returns the file, open, with its digest (PartFile::Tail).
  std::function<Result<WrittenPart>()> finish;
  std::string sha256;          // the digest the sender gave, lower-case hex
  std::filesystem::path part;  // where it is
  std::filesystem::path rel;   // where it goes, below the download folder
  std::size_t bytes = 0;       // held in memory until it is finished
};

// Why a batch stopped at a file.
struct SettleFailure {
  enum class Kind : std::uint8_t {
    kWrite,     // the file could not be written out or synced, or a folder not synced
    kMismatch,  // the file's digest is not the sender's; the part file was deleted
    kPlace,     // the file could not be moved to its place
  };
  std::uint32_t idx = 0;
  Kind kind = Kind::kWrite;
  Status error;
};

// What a batch did: the files now durable in their places, in order, each with the path it
// went to below the download folder; then, maybe, the failure that stopped the batch.
struct SettledBatch {
  std::vector<std::pair<std::uint32_t, std::filesystem::path>> placed;
  std::optional<SettleFailure> failure;
};

// How far finishing a run of files got: the first `count` were written out, found to match
// their digests and synced (and closed); then, maybe, the failure that stopped it.
struct SyncedRun {
  std::size_t count = 0;
  std::optional<SettleFailure> failure;
};

// Finishes `files` in order, up to the first that fails: writes each out, checks its digest
// byte for byte (a digest in upper case does not match; the part file of a mismatch is
// deleted) and syncs it.
SyncedRun finish_files(std::span<PendingFile> files, const SyncFn& sync);

// Places the first `synced.count` of `files` in order and syncs the folders as described
// above; then reports `synced.failure` unless a failure of its own came first. The files
// before a failing one are placed and reported; those from it on stay where they are. A
// folder that cannot be synced fails the batch at its first file, and reports none placed
// (they were moved, but are not known to be durable). `durable_folders` holds the folders
// (below the download folder) whose own entries were synced by earlier batches, and gains
// those this one syncs.
// REQUIRES: `files` is not empty; each rel is relative, without "." or ".." components.
SettledBatch place_files(const std::filesystem::path& download_dir,
                         std::span<const PendingFile> files, SyncedRun synced,
                         std::set<std::filesystem::path>& durable_folders, const SyncFn& sync);

// The files of one transfer on their way to their places, a batch at a time on the pool.
// Move-only; dropping it leaves a running batch to end on its own.
class Settler {
 public:
  // REQUIRES: `pool` outlives the batches; `ex` is the caller's executor.
  Settler(asio::any_io_executor ex, asio::thread_pool& pool, std::filesystem::path download_dir,
          SyncFn sync);

  // Queues `file`; it goes at once when no batch runs, else with the next batch.
  void add(PendingFile file);

  // Whether a batch runs (or ended and was not taken yet).
  bool running() const { return batch_ != nullptr; }
  // Whether the running batch has ended, so take() may be called.
  bool ended() const { return batch_ != nullptr && batch_->ended; }
  // Files queued or in the running batch, and the bytes they hold in memory.
  std::size_t size() const { return waiting_.size() + (batch_ ? batch_->size : 0); }
  std::size_t bytes() const { return waiting_bytes_ + (batch_ ? batch_->bytes : 0); }

  // Completes once the running batch has ended. Takes nothing, so it may lose a race; throws
  // std::system_error(operation_aborted) when the waiting coroutine is cancelled.
  // REQUIRES: running().
  asio::awaitable<void> wait();

  // The ended batch's result; the files queued meanwhile then start as the next batch, unless
  // this one failed: they are dropped then, left where they are. REQUIRES: ended().
  SettledBatch take();

 private:
  // What the batches share: used by one batch at a time.
  struct Shared {
    std::filesystem::path download_dir;
    SyncFn sync;
    std::set<std::filesystem::path> durable_folders;
  };
  // One batch: its files go to the pool jobs, which leave their results.
  struct Batch {
    std::vector<PendingFile> files;
    std::vector<SyncedRun> lanes;
    std::size_t size = 0;
    std::size_t bytes = 0;
    std::uint32_t first = 0;  // the index of its first file
    SettledBatch result;
    bool ended = false;
    async::Notify on_end;
  };
  static asio::awaitable<void> run(asio::thread_pool& pool, std::shared_ptr<Shared> shared,
                                   std::shared_ptr<Batch> batch);
  void start();

  asio::any_io_executor ex_;
  asio::thread_pool* pool_;
  std::shared_ptr<Shared> shared_;
  std::vector<PendingFile> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::shared_ptr<Batch> batch_;  // the running batch
};

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_SETTLING_H_
