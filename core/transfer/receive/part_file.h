// PartFile: one file being received into its ".part" file, with the SHA-256 of everything it
// holds from byte 0.
//
// Bytes arrive in pieces of at most 64 KiB; they are gathered in a 1 MiB buffer (a file
// received from its start begins with 64 KiB, which most files never outgrow), and a full
// buffer is hashed and written, at the same time on two blocking-pool threads, while the
// runtime thread fills another: the runtime thread only copies, and the hash and the disk
// keep pace with the socket. Up to kBuffersInFlight full buffers wait for them, so that a
// moment's delay of either does not hold the socket up. The hashes run one after another on
// a strand of the pool, and so do the writes: a job queued behind a running one needs no
// thread woken for it. Whole blocks go to the disk directly (O_DIRECT), so the kernel
// neither copies them into its cache nor has them left to write at the closing sync; where
// the file system refuses that, and for the unaligned ends, writes go through the cache and
// start its writeback at once. Nothing of a file is held in memory beyond those buffers.
//
// Threads: every operation is awaited on the engine's thread, one at a time; the file work
// runs on `pool`. Move-only; a PartFile must not be moved while an operation is under way.
// Dropping it closes the file without writing what is still buffered, once the writes already
// handed to the pool (if any) have ended.
#ifndef VQ_CORE_TRANSFER_RECEIVE_PART_FILE_H_
#define VQ_CORE_TRANSFER_RECEIVE_PART_FILE_H_

#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/async/pool_job.h"
#include "core/base/result.h"
#include "core/base/status.h"
#include "core/crypto/sha256.h"
#include "core/platform/fd.h"

namespace vq::transfer {

// The buffer of a part file, and the size of the reads that rebuild a resumed file's digest.
inline constexpr std::size_t kPartBufferSize = 1024 * 1024;
// A file's last bytes, up to this many, leave its buffer for a copy of their own size when
// the file is complete.
inline constexpr std::size_t kSmallTail = 64 * 1024;
// Full buffers handed to the pool and not yet hashed and written, at the most.
inline constexpr std::size_t kBuffersInFlight = 3;

// A part file written whole: its descriptor, open for the sync that makes it durable, and the
// SHA-256 of its bytes.
struct WrittenPart {
  platform::Fd fd;
  crypto::Sha256Digest digest;
};

class PartFile {
 public:
  // Opens `path` for reading and writing, creating it (mode 0600) when missing, never
  // truncating on open and never following a symbolic link; hashes its first `offset` bytes
  // in reads of kPartBufferSize; cuts it to `offset` bytes and positions the writes there.
  // Fails with the open, read, truncate or seek error, or kUnexpectedEof "partial file is
  // shorter than expected" when it holds fewer than `offset` bytes. With `offset` 0 there is
  // nothing to read: the file is opened (and emptied) by the first write instead, so a small
  // file costs one trip to the pool, and an open error comes from append, flush or complete.
  // REQUIRES: `pool` outlives the returned awaitable.
  static asio::awaitable<Result<PartFile>> open(asio::thread_pool& pool, std::filesystem::path path,
                                                std::uint64_t offset);

  PartFile(PartFile&&) noexcept = default;
  PartFile& operator=(PartFile&&) noexcept = default;

  // Adds `bytes` to the file. Returns once they are taken: copied into the buffer, after
  // handing the full buffer to the pool when they do not fit (and waiting for the oldest
  // buffer handed over, when kBuffersInFlight are still being hashed or written). Fails with the
  // write error of an earlier buffer; what was buffered is then lost and the file must be given up.
  asio::awaitable<Status> append(asio::thread_pool& pool, std::span<const std::uint8_t> bytes);

  // Writes out what is buffered (no sync) and waits for every write to end. Fails with the
  // write error.
  asio::awaitable<Status> flush(asio::thread_pool& pool);

  // Waits for the writes handed to the pool, whatever their outcome; what is still buffered
  // is never written. Before removing the folder of a file given up: a write under way would
  // otherwise create or fill it meanwhile.
  asio::awaitable<void> abandon();

  class Tail;

  // Ends the file once all its bytes were taken: waits for the writes handed to the pool,
  // and returns what is still buffered, to be written when the file is finished. Fails with
  // the write error of an earlier buffer. The PartFile is spent either way.
  asio::awaitable<Result<Tail>> complete();

  // Bytes the file holds, buffered ones included.
  std::uint64_t size() const { return size_; }

 private:
  // Aligned for direct writes; kPartBufferSize bytes but for a file's start buffer. Shared
  // with the pool's jobs, so that a PartFile dropped while its buffer is out on the pool
  // leaves the jobs a buffer to finish with.
  using Buffer = std::shared_ptr<std::uint8_t[]>;
  // What the pool works on; shared for the same reason. The hashing jobs use `hasher`, the
  // writing jobs the rest, each kind one job at a time.
  struct State {
    // Writes `length` bytes from `bytes` at `written`, opening the file first if need be: with
    // `direct`, whole blocks directly while that works; the rest through the cache. Fails
    // with the open or write error, and from then on with that error without writing, since
    // the write position is no longer known.
    Status write(const std::uint8_t* bytes, std::size_t length, bool direct);
    Status write_once(const std::uint8_t* bytes, std::size_t length, bool direct);
    // Turns direct writes on the descriptor on or off; false when it cannot be turned on.
    bool set_direct(bool on);

    platform::Fd fd;             // opened by the first write when not yet
    std::filesystem::path path;  // of a file not opened yet
    crypto::Sha256 hasher;       // over bytes 0 to the end of what was hashed
    std::uint64_t written = 0;   // the file's size on disk, the write position
    bool direct_works = true;    // until the file system refuses a direct write
    bool direct_on = false;      // O_DIRECT is set on `fd`
    Status failed;               // the write that failed, if one did
  };
  using Strand = asio::strand<asio::thread_pool::executor_type>;
  // A full buffer out on the pool, and the ends of its two jobs.
  struct HandedOver {
    Buffer buffer;
    std::size_t capacity;
    async::PoolJob hashing;
    async::PoolJob writing;
  };

  PartFile(std::shared_ptr<State> state, Buffer buffer, std::size_t capacity, std::uint64_t size);

  // Starts hashing and writing the filled part of the buffer on the pool and goes on in a
  // free buffer, after waiting for the oldest buffer out when kBuffersInFlight are (and
  // returning its error).
  asio::awaitable<Status> hand_over(asio::thread_pool& pool);
  // Waits for the jobs of the oldest buffer out on the pool; it is then free again.
  asio::awaitable<Status> settle_oldest();
  // Waits for the jobs of every buffer out on the pool; returns the first error.
  asio::awaitable<Status> settle();

  std::shared_ptr<State> state_;
  Buffer filling_;
  std::size_t capacity_ = 0;  // of `filling_`
  std::size_t buffered_ = 0;  // bytes of `filling_` that hold data
  // Bytes of `filling_` to fill before it is handed over: less than its size for the first
  // buffer of a file resumed at an offset inside a block, so later writes start on a block.
  std::size_t limit_ = 0;
  std::deque<HandedOver> handed_over_;  // oldest first
  std::vector<Buffer> free_;            // full-sized buffers back from the pool
  // Made with the first buffer handed over: the hashes, and the writes, one after another.
  std::optional<Strand> hashing_on_;
  std::optional<Strand> writing_on_;
  std::uint64_t size_ = 0;
};

// The end of a part file whose bytes all arrived: those still buffered. Finishing it is
// blocking work, left to whoever syncs the file, so that a small file costs no trip of its own
// to the pool. Copies share the same file; only one may finish it, once.
class PartFile::Tail {
 public:
  // Writes the buffered bytes (through the cache: the sync that follows writes them out) and
  // returns the file, open, with the SHA-256 of all it holds. Fails with the open or write
  // error. Blocks; any thread.
  Result<WrittenPart> finish() const;

  // Bytes it holds in memory.
  std::size_t size() const { return length_; }

 private:
  friend class PartFile;
  Tail(std::shared_ptr<State> state, Buffer bytes, std::size_t length)
      : state_(std::move(state)), bytes_(std::move(bytes)), length_(length) {}

  std::shared_ptr<State> state_;
  Buffer bytes_;
  std::size_t length_;
};

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_PART_FILE_H_
