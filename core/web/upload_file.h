// UploadFile: the temporary file a browser upload is written into.
//
// The body is read straight into a kUploadBufferBytes buffer; a full buffer is written on the
// blocking pool while the engine's thread fills a second one, so the disk keeps pace with the
// socket and at most two buffers of an upload are ever in memory. Writes go through the
// kernel's cache and nothing is forced to stable storage: the file is moved to its place
// right after.
//
// Threads: every operation is awaited on the engine's thread, one at a time; the file work
// runs on the pool. Move-only; dropping it mid-write lets the write under way finish on its
// own buffer and closes the file after it.
#ifndef VQ_CORE_WEB_UPLOAD_FILE_H_
#define VQ_CORE_WEB_UPLOAD_FILE_H_

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/async/pool_job.h"
#include "core/base/result.h"
#include "core/base/status.h"
#include "core/platform/fd.h"

namespace vq::web {

// Each hand-over to the pool costs a wake-up on both sides: at 1 MiB they are rare enough for
// loopback speeds, and two such buffers per upload stay small.
inline constexpr std::size_t kUploadBufferBytes = 1024 * 1024;

class UploadFile {
 public:
  // Creates `path` (mode 0600, not through a symbolic link), emptying a file already there.
  // Fails with the system's error. REQUIRES: `pool` outlives the file.
  static asio::awaitable<Result<UploadFile>> create(asio::thread_pool& pool,
                                                    std::filesystem::path path);

  UploadFile(UploadFile&&) noexcept = default;
  UploadFile& operator=(UploadFile&&) noexcept = default;

  // Where the next bytes go: the free part of the buffer, never empty.
  std::span<std::uint8_t> room();

  // Takes the first `n` bytes of room() as written; a full buffer goes to the pool, after the
  // one before it has been written. Fails with the error of an earlier write, after which
  // the file must be given up. REQUIRES: n <= room().size().
  asio::awaitable<Status> commit(std::size_t n);

  // Copies `bytes` in through room() and commit().
  asio::awaitable<Status> append(std::string_view bytes);

  // Writes out what is buffered, waits for every write and closes the file. Fails with the
  // write error.
  asio::awaitable<Status> finish();

 private:
  using Buffer = std::shared_ptr<std::uint8_t[]>;
  UploadFile(asio::thread_pool& pool, std::shared_ptr<platform::Fd> fd);

  // Hands the filled part of the buffer to the pool, after waiting for the previous write.
  asio::awaitable<Status> hand_over();

  asio::thread_pool* pool_;
  std::shared_ptr<platform::Fd> fd_;  // shared with the write on the pool
  Buffer filling_;
  std::size_t buffered_ = 0;
  Buffer spare_;  // out on the pool while `writing_` runs; none until a second one is needed
  std::optional<async::PoolJob> writing_;
};

}  // namespace vq::web

#endif  // VQ_CORE_WEB_UPLOAD_FILE_H_
