/*
 * Receives one file into its part file. open rebuilds the digest of the bytes already there.
 * append gathers bytes in the heap State's buffer and hands a full buffer to the pool. flush and
 * finish write out the rest, and finish also syncs and closes the file. Pool jobs reach State by
 * reference, which works because each operation awaits its job before returning.
 */
#include "core/transfer/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/async/spawn_blocking.h"
#include "core/platform/files.h"

namespace vq::transfer {
namespace {

// Reads the first `offset` bytes of `fd` into the digest, then cuts the file there and puts
// the write position at its end.
Status rehash_prefix(int fd, std::uint64_t offset, crypto::Sha256& hasher, std::uint8_t* buffer) {
  for (std::uint64_t left = offset; left > 0;) {
    // A prefix of 2.5 MiB takes reads of 1, 1 and 0.5 MiB, or more reads when the kernel returns
    // less.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPartBufferSize));
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::os(errno);
    if (n == 0)
      return Status::io(ErrorKind::kUnexpectedEof, "partial file is shorter than expected");
    hasher.update({buffer, static_cast<std::size_t>(n)});
    left -= static_cast<std::uint64_t>(n);
  }
  // Cutting the file at `offset` makes new bytes follow the hashed prefix directly, so the digest
  // covers exactly what the file holds.
  if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) return Status::os(errno);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return Status::os(errno);
  return Status();
}

}  // namespace

Status PartFile::State::write_out() {
  std::string_view bytes(reinterpret_cast<const char*>(buffer.get()), buffered);
  // The buffer is hashed before the write and emptied before the write's result is known. This is
  // why a failed write loses the buffered bytes.
  hasher.update({buffer.get(), buffered});
  buffered = 0;
  return platform::write_all(fd.get(), bytes);
}

asio::awaitable<Result<PartFile>> PartFile::open(asio::thread_pool& pool,
                                                 std::filesystem::path path, std::uint64_t offset) {
  // A named job: g++ 12 destroys the captures of a lambda written inside a co_await twice.
  auto job = [path = std::move(path), offset]() -> Result<PartFile> {
    auto state = std::make_unique<State>();
    VQ_ASSIGN_OR_RETURN(state->fd, platform::open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW));
    state->buffer = std::make_unique<std::uint8_t[]>(kPartBufferSize);
    VQ_TRY(rehash_prefix(state->fd.get(), offset, state->hasher, state->buffer.get()));
    return PartFile(std::move(state), offset);
  };
  Result<PartFile> opened = co_await async::spawn_blocking(pool, std::move(job));
  co_return opened;
}

asio::awaitable<Status> PartFile::append(asio::thread_pool& pool,
                                         std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  while (!bytes.empty()) {
    // A full buffer goes out only when more bytes are waiting, so a buffer filled exactly stays
    // until the next call. With 10 bytes of room, a 64 KiB piece fills the buffer, writes it out
    // and leaves 65,526 bytes buffered.
    if (state.buffered == kPartBufferSize) {
      Status written = co_await async::spawn_blocking(pool, [&state] { return state.write_out(); });
      if (!written.ok()) co_return written;
    }
    std::size_t n = std::min(bytes.size(), kPartBufferSize - state.buffered);
    std::memcpy(state.buffer.get() + state.buffered, bytes.data(), n);
    state.buffered += n;
    size_ += n;
    bytes = bytes.subspan(n);
  }
  co_return Status();
}

asio::awaitable<Status> PartFile::flush(asio::thread_pool& pool) {
  State& state = *state_;
  if (state.buffered == 0) co_return Status();
  co_return co_await async::spawn_blocking(pool, [&state] { return state.write_out(); });
}

asio::awaitable<Result<crypto::Sha256Digest>> PartFile::finish(asio::thread_pool& pool) {
  State& state = *state_;
  co_return co_await async::spawn_blocking(pool, [&state]() -> Result<crypto::Sha256Digest> {
    VQ_TRY(state.write_out());
    // A failed sync returns with the descriptor still open. It closes when the PartFile is
    // dropped.
    if (::fsync(state.fd.get()) != 0) return Status::os(errno);
    state.fd.reset();
    return state.hasher.finish();
  });
}

}  // namespace vq::transfer
