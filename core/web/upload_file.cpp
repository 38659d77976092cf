/*
 * Streams an upload's body into a file through two buffers. Callers fill `filling_` with room()
 * and commit() or append(). Each full buffer is swapped into `spare_` and written on the pool by a
 * PoolJob while the next one fills. hand_over() always waits for the previous job before it reuses
 * `spare_`, so writes reach the file in order. finish() hands over what is left, awaits the last
 * job and drops the descriptor.
 */
#include "core/web/upload_file.h"

#include <fcntl.h>

#include <algorithm>
#include <asio/this_coro.hpp>
#include <cstring>
#include <utility>

#include "core/async/spawn_blocking.h"
#include "core/platform/files.h"

namespace vq::web {
namespace {

std::shared_ptr<std::uint8_t[]> new_buffer() {
  return std::make_shared_for_overwrite<std::uint8_t[]>(kUploadBufferBytes);
}

}  // namespace

UploadFile::UploadFile(asio::thread_pool& pool, std::shared_ptr<platform::Fd> fd)
    : pool_(&pool), fd_(std::move(fd)), filling_(new_buffer()) {}

asio::awaitable<Result<UploadFile>> UploadFile::create(asio::thread_pool& pool,
                                                       std::filesystem::path path) {
  // Named, not made inside the co_await: the g++ 12 co_await workaround (CMakeLists.txt).
  auto open = [path = std::move(path)] {
    return platform::open_file(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  };
  Result<platform::Fd> fd = co_await async::spawn_blocking(pool, std::move(open));
  if (!fd.ok()) co_return fd.status();
  co_return UploadFile(pool, std::make_shared<platform::Fd>(std::move(*fd)));
}

std::span<std::uint8_t> UploadFile::room() {
  // Never empty, because commit() hands the buffer over as soon as buffered_ reaches
  // kUploadBufferBytes.
  return {filling_.get() + buffered_, kUploadBufferBytes - buffered_};
}

asio::awaitable<Status> UploadFile::hand_over() {
  if (writing_) {
    // The previous job may still be reading spare_, so it must end before the swap below reuses
    // that buffer.
    Status previous = co_await async::finish_pool_job(std::move(*std::exchange(writing_, {})));
    if (!previous.ok()) co_return previous;
  }
  if (!spare_) spare_ = new_buffer();
  std::swap(filling_, spare_);
  const std::size_t length = std::exchange(buffered_, 0);
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  // The job holds its own references to the descriptor and the buffer, so both outlive an
  // UploadFile that is dropped mid-write.
  writing_ = async::start_pool_job(ex, *pool_, [fd = fd_, buffer = spare_, length] {
    return platform::write_all(fd->get(), {reinterpret_cast<const char*>(buffer.get()), length});
  });
  co_return Status();
}

asio::awaitable<Status> UploadFile::commit(std::size_t n) {
  buffered_ += n;
  if (buffered_ < kUploadBufferBytes) co_return Status();
  co_return co_await hand_over();
}

asio::awaitable<Status> UploadFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    std::span<std::uint8_t> free = room();
    const std::size_t n = std::min(free.size(), bytes.size());
    std::memcpy(free.data(), bytes.data(), n);
    bytes.remove_prefix(n);
    Status taken = co_await commit(n);
    if (!taken.ok()) co_return taken;
  }
  co_return Status();
}

asio::awaitable<Status> UploadFile::finish() {
  if (buffered_ > 0) {
    Status handed = co_await hand_over();
    if (!handed.ok()) co_return handed;
  }
  // Also reached with nothing buffered, when the last commit() already handed a full buffer over.
  if (writing_) {
    Status last = co_await async::finish_pool_job(std::move(*std::exchange(writing_, {})));
    if (!last.ok()) co_return last;
  }
  fd_.reset();
  co_return Status();
}

}  // namespace vq::web
