// PartFile: one file being received into its ".part" file, with the SHA-256 of everything it
// holds from byte 0.
//
// Bytes arrive in pieces of at most 64 KiB; they are gathered in a 1 MiB buffer and written,
// and hashed, a buffer at a time on the blocking pool, so the runtime thread only copies and
// the disk sees large writes. Nothing of a file is held in memory beyond that buffer.
//
// Threads: every operation is awaited on the engine's thread, one at a time; the file work
// runs on `pool`. Move-only; a PartFile must not be moved while an operation is under way.
// Dropping it closes the file without writing what is still buffered.
#ifndef VQ_CORE_TRANSFER_PART_FILE_H_
#define VQ_CORE_TRANSFER_PART_FILE_H_

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/crypto/sha256.h"
#include "core/platform/fd.h"

namespace vq::transfer {

// The buffer of a part file, and the size of the reads that rebuild a resumed file's digest.
inline constexpr std::size_t kPartBufferSize = 1024 * 1024;

class PartFile {
 public:
  // Opens `path` for reading and writing, creating it (mode 0600) when missing, never
  // truncating on open and never following a symbolic link; hashes its first `offset` bytes
  // in reads of kPartBufferSize; cuts it to `offset` bytes and positions the writes there.
  // Fails with the open, read, truncate or seek error, or kUnexpectedEof "partial file is
  // shorter than expected" when it holds fewer than `offset` bytes.
  // REQUIRES: `pool` outlives the returned awaitable.
  static asio::awaitable<Result<PartFile>> open(asio::thread_pool& pool, std::filesystem::path path,
                                                std::uint64_t offset);

  PartFile(PartFile&&) noexcept = default;
  PartFile& operator=(PartFile&&) noexcept = default;

  // Adds `bytes` to the file. Returns once they are taken: copied into the buffer, after
  // writing the full buffer out when they do not fit. Fails with the write error; what was
  // buffered is then lost and the file must be given up.
  asio::awaitable<Status> append(asio::thread_pool& pool, std::span<const std::uint8_t> bytes);

  // Writes out what is buffered (no sync). Fails with the write error.
  asio::awaitable<Status> flush(asio::thread_pool& pool);

  // Writes out what is buffered, forces the file's data to stable storage and closes it;
  // returns the digest of the whole file. Fails with the write or sync error.
  asio::awaitable<Result<crypto::Sha256Digest>> finish(asio::thread_pool& pool);

  // Bytes the file holds, buffered ones included.
  std::uint64_t size() const { return size_; }

 private:
  // What the pool works on. Behind a pointer so its address stays put while the pool uses it.
  struct State {
    // Hashes and writes out the buffer, then empties it. On the pool.
    Status write_out();

    platform::Fd fd;
    crypto::Sha256 hasher;                   // over bytes 0 to the end of what was written out
    std::unique_ptr<std::uint8_t[]> buffer;  // kPartBufferSize bytes
    std::size_t buffered = 0;
  };

  PartFile(std::unique_ptr<State> state, std::uint64_t size)
      : state_(std::move(state)), size_(size) {}

  std::unique_ptr<State> state_;
  std::uint64_t size_ = 0;
};

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_PART_FILE_H_
