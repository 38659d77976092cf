#include "core/transfer/receive/part_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "core/async/pool_job.h"
#include "core/async/spawn_blocking.h"
#include "core/platform/files.h"

namespace vq::transfer {
namespace {

// The alignment direct writes need of the memory, the file offset and the length. A block of
// the largest common size; file systems with a smaller one accept it too.
constexpr std::size_t kDirectAlign = 4096;
static_assert(kPartBufferSize % kDirectAlign == 0);

// The buffer a file starts with when received from its first byte: most files are small,
// and a larger one is taken once this one is full.
constexpr std::size_t kStartBufferSize = 64 * 1024;
static_assert(kStartBufferSize % kDirectAlign == 0 && kStartBufferSize <= kPartBufferSize);

// A new buffer of `size` bytes, aligned for direct writes. Throws std::bad_alloc.
std::shared_ptr<std::uint8_t[]> new_buffer(std::size_t size) {
  void* memory = std::aligned_alloc(kDirectAlign, size);
  if (memory == nullptr) throw std::bad_alloc();
  return {static_cast<std::uint8_t*>(memory), std::free};
}

// Reads the first `offset` bytes of `fd` into the digest, then cuts the file there and puts
// the write position at its end.
Status rehash_prefix(int fd, std::uint64_t offset, crypto::Sha256& hasher, std::uint8_t* buffer) {
  for (std::uint64_t left = offset; left > 0;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPartBufferSize));
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::os(errno);
    if (n == 0)
      return Status::io(ErrorKind::kUnexpectedEof, "partial file is shorter than expected");
    hasher.update({buffer, static_cast<std::size_t>(n)});
    left -= static_cast<std::uint64_t>(n);
  }
  if (::ftruncate(fd, static_cast<off_t>(offset)) != 0) return Status::os(errno);
  if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return Status::os(errno);
  return Status();
}

}  // namespace

asio::awaitable<Result<PartFile>> PartFile::open(asio::thread_pool& pool,
                                                 std::filesystem::path path, std::uint64_t offset) {
  // A named job: the g++ 12 co_await workaround (CMakeLists.txt).
  if (offset == 0) {
    auto state = std::make_shared<State>();
    state->path = std::move(path);
    co_return PartFile(std::move(state), new_buffer(kStartBufferSize), kStartBufferSize, 0);
  }
  auto job = [path = std::move(path), offset]() -> Result<PartFile> {
    auto state = std::make_shared<State>();
    VQ_ASSIGN_OR_RETURN(state->fd, platform::open_file(path, O_RDWR | O_CREAT | O_NOFOLLOW));
    state->written = offset;
    Buffer buffer = new_buffer(kPartBufferSize);
    VQ_TRY(rehash_prefix(state->fd.get(), offset, state->hasher, buffer.get()));
    return PartFile(std::move(state), std::move(buffer), kPartBufferSize, offset);
  };
  Result<PartFile> opened = co_await async::spawn_blocking(pool, std::move(job));
  co_return opened;
}

PartFile::PartFile(std::shared_ptr<State> state, Buffer buffer, std::size_t capacity,
                   std::uint64_t size)
    : state_(std::move(state)),
      filling_(std::move(buffer)),
      capacity_(capacity),
      limit_(kPartBufferSize - size % kDirectAlign),
      size_(size) {}

bool PartFile::State::set_direct(bool on) {
  if (on == direct_on) return true;
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) != 0) {
    return false;
  }
  direct_on = on;
  return true;
}

Status PartFile::State::write(const std::uint8_t* bytes, std::size_t length, bool may_direct) {
  if (failed.ok()) failed = write_once(bytes, length, may_direct);
  return failed;
}

Status PartFile::State::write_once(const std::uint8_t* bytes, std::size_t length, bool may_direct) {
  if (!fd.valid()) {
    VQ_ASSIGN_OR_RETURN(fd, platform::open_file(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW));
  }
  std::uint64_t cached_from = written;
  while (length > 0) {
    bool direct = may_direct && direct_works && length >= kDirectAlign &&
                  written % kDirectAlign == 0 &&
                  reinterpret_cast<std::uintptr_t>(bytes) % kDirectAlign == 0;
    if (direct && !set_direct(true)) direct = direct_works = false;
    if (!direct && !set_direct(false)) return Status::os(errno);
    std::size_t want = direct ? length / kDirectAlign * kDirectAlign : length;
    ssize_t n = ::write(fd.get(), bytes, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && direct && errno == EINVAL) {
      direct_works = false;  // the file system wants another alignment, or none of it
      continue;
    }
    if (n < 0) return Status::os(errno);
    if (n == 0) return Status::io(ErrorKind::kWriteZero, "failed to write whole buffer");
    if (direct) cached_from = written + static_cast<std::uint64_t>(n);
    bytes += n;
    length -= static_cast<std::size_t>(n);
    written += static_cast<std::uint64_t>(n);
  }
  // Starts the writeback of what went through the cache now rather than at the sync, so the
  // disk works while the rest of the file arrives. A failure here shows again at the sync.
  // The last write of a file leaves that to the sync, which follows it at once.
  if (may_direct && written > cached_from) {
    static_cast<void>(::sync_file_range(fd.get(), static_cast<off_t>(cached_from),
                                        static_cast<off_t>(written - cached_from),
                                        SYNC_FILE_RANGE_WRITE));
  }
  return Status();
}

asio::awaitable<Status> PartFile::settle_oldest() {
  HandedOver oldest = std::move(handed_over_.front());
  handed_over_.pop_front();
  Status hashed = co_await async::finish_pool_job(std::move(oldest.hashing));
  Status written = co_await async::finish_pool_job(std::move(oldest.writing));
  // A start buffer is too small to fill up to the limit: it is not used again.
  if (oldest.capacity == kPartBufferSize) free_.push_back(std::move(oldest.buffer));
  co_return written.ok() ? hashed : written;
}

asio::awaitable<Status> PartFile::settle() {
  Status first;
  while (!handed_over_.empty()) {
    Status settled = co_await settle_oldest();
    if (first.ok()) first = std::move(settled);
  }
  co_return first;
}

asio::awaitable<Status> PartFile::hand_over(asio::thread_pool& pool) {
  if (handed_over_.size() == kBuffersInFlight) {
    Status oldest = co_await settle_oldest();
    if (!oldest.ok()) co_return oldest;
  }
  Buffer next;
  if (free_.empty()) {
    next = new_buffer(kPartBufferSize);
  } else {
    next = std::move(free_.back());
    free_.pop_back();
  }
  Buffer full = std::exchange(filling_, std::move(next));
  std::size_t capacity = std::exchange(capacity_, kPartBufferSize);
  std::size_t length = std::exchange(buffered_, 0);
  limit_ = kPartBufferSize;
  if (!hashing_on_) {
    hashing_on_.emplace(asio::make_strand(pool.get_executor()));
    writing_on_.emplace(asio::make_strand(pool.get_executor()));
  }
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  // Hashing and writing read the same bytes; neither waits for the other.
  async::PoolJob hashing = async::start_pool_job(ex, *hashing_on_, [state = state_, full, length] {
    state->hasher.update({full.get(), length});
    return Status();
  });
  async::PoolJob writing = async::start_pool_job(ex, *writing_on_, [state = state_, full, length] {
    return state->write(full.get(), length, true);
  });
  handed_over_.push_back({std::move(full), capacity, std::move(hashing), std::move(writing)});
  co_return Status();
}

asio::awaitable<Status> PartFile::append(asio::thread_pool& pool,
                                         std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (buffered_ == limit_) {
      Status handed = co_await hand_over(pool);
      if (!handed.ok()) co_return handed;
    } else if (buffered_ == capacity_) {
      // A file longer than its start buffer: on in a full-sized one.
      Buffer full = new_buffer(kPartBufferSize);
      std::memcpy(full.get(), filling_.get(), buffered_);
      filling_ = std::move(full);
      capacity_ = kPartBufferSize;
    }
    std::size_t n = std::min({bytes.size(), limit_ - buffered_, capacity_ - buffered_});
    std::memcpy(filling_.get() + buffered_, bytes.data(), n);
    buffered_ += n;
    size_ += n;
    bytes = bytes.subspan(n);
  }
  co_return Status();
}

asio::awaitable<Status> PartFile::flush(asio::thread_pool& pool) {
  if (buffered_ > 0) {
    Status handed = co_await hand_over(pool);
    if (!handed.ok()) co_return handed;
  }
  co_return co_await settle();
}

asio::awaitable<void> PartFile::abandon() {
  static_cast<void>(co_await settle());
  buffered_ = 0;
}

asio::awaitable<Result<PartFile::Tail>> PartFile::complete() {
  Status settled = co_await settle();
  if (!settled.ok()) co_return settled;
  std::size_t length = std::exchange(buffered_, 0);
  Buffer bytes = filling_;
  if (length <= kSmallTail) {
    // A copy of its own, so that files waiting for their sync hold what they need only.
    bytes = std::make_shared<std::uint8_t[]>(length);
    std::memcpy(bytes.get(), filling_.get(), length);
  }
  co_return Tail(state_, std::move(bytes), length);
}

Result<WrittenPart> PartFile::Tail::finish() const {
  state_->hasher.update({bytes_.get(), length_});
  // Through the cache: a direct write would wait for the disk here, where the sync that
  // follows can wait for it together with other files'.
  VQ_TRY(state_->write(bytes_.get(), length_, false));
  return WrittenPart{std::move(state_->fd), state_->hasher.finish()};
}

}  // namespace vq::transfer
