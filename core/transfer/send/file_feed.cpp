#include "core/transfer/send/file_feed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/async/spawn.h"
#include "core/async/spawn_blocking.h"
#include "core/platform/fd.h"
#include "core/platform/files.h"

namespace vq::transfer {

namespace {

using Buffer = std::vector<std::uint8_t>;

// Where the reading stands; owned by the reading task, used by one pool job at a time.
struct FeedState {
  std::vector<FeedFile> files;
  std::size_t next = 0;   // the file being read, or the next to open
  platform::Fd fd;        // open while a file is being read
  std::uint64_t pos = 0;  // bytes of it read so far
  Buffer prefix;          // scratch for hashing resumed prefixes; allocated when first needed
};

// Reads up to `length` bytes at `out`, repeating short reads. Returns the bytes read: fewer
// only at the end of the file.
Result<std::size_t> read_fully(int fd, std::uint8_t* out, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::read(fd, out + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::os(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Reads `length` bytes into `out`; a short file is kChanged.
std::optional<FeedFailure> read_next(FeedState& s, std::uint8_t* out, std::size_t length) {
  Result<std::size_t> got = read_fully(s.fd.get(), out, length);
  if (!got.ok()) return FeedFailure{s.next, FeedFailure::Kind::kUnreadable, got.status()};
  if (*got < length) return FeedFailure{s.next, FeedFailure::Kind::kChanged, Status()};
  s.pos += length;
  return std::nullopt;
}

// Opens `path` for reading when it is a regular file. A file chosen for sending may have
// become something else since (a FIFO would block the opening thread until a writer came,
// and never end), so it is opened without waiting and looked at before it is read.
Result<platform::Fd> open_regular_file(const std::string& path) {
  VQ_ASSIGN_OR_RETURN(platform::Fd fd, platform::open_file(path, O_RDONLY | O_NONBLOCK));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return platform::os_error(errno, "read", path);
  if (!S_ISREG(st.st_mode)) {
    return Status::error("not a regular file").wrap("could not open " + platform::path_text(path));
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return platform::os_error(errno, "read", path);
  }
  return fd;
}

// Opens the next file and hashes the prefix the receiver already holds into `prefix`.
std::optional<FeedFailure> open_next(FeedState& s, std::optional<crypto::Sha256>& prefix) {
  const FeedFile& file = s.files[s.next];
  Result<platform::Fd> fd = open_regular_file(file.abs);
  if (!fd.ok()) return FeedFailure{s.next, FeedFailure::Kind::kUnreadable, fd.status()};
  s.fd = std::move(fd).value();
  ::posix_fadvise(s.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  s.pos = 0;
  if (file.offset > 0) prefix.emplace();
  while (s.pos < file.offset) {
    if (s.prefix.empty()) s.prefix.resize(kChunkSize);
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(file.offset - s.pos, kChunkSize));
    if (auto failed = read_next(s, s.prefix.data(), n)) return failed;
    prefix->update(std::span<const std::uint8_t>(s.prefix.data(), n));
  }
  return std::nullopt;
}

// Reads one batch: the rest of the current file and as many following files as fit.
// Blocks; runs on the pool.
FeedBatch fill(FeedState& s, Buffer buffer) {
  FeedBatch batch{std::move(buffer), {}, std::nullopt};
  batch.buffer.resize(kChunkSize);
  std::size_t used = 0;
  while (s.next < s.files.size() && used < kChunkSize && batch.segments.size() < kFeedMaxFiles) {
    FeedSegment segment{s.next, used, 0, !s.fd.valid(), std::nullopt, std::nullopt, false};
    if (segment.first) {
      if ((batch.failure = open_next(s, segment.prefix))) break;
    }
    const FeedFile& file = s.files[s.next];
    segment.length =
        static_cast<std::size_t>(std::min<std::uint64_t>(file.size - s.pos, kChunkSize - used));
    if ((batch.failure = read_next(s, batch.buffer.data() + used, segment.length))) break;
    used += segment.length;
    if (s.pos == file.size) {
      segment.last = true;
      s.fd.reset();
      ++s.next;
    }
    batch.segments.push_back(std::move(segment));
  }
  if (batch.failure) s.fd.reset();
  return batch;
}

// Hashes the segments of `batch` in turn, going on from `sha` and giving each file's last
// segment its digest. Runs on the pool.
void hash(crypto::Sha256& sha, FeedBatch& batch) {
  for (FeedSegment& segment : batch.segments) {
    if (segment.first) sha = segment.prefix ? std::move(*segment.prefix) : crypto::Sha256();
    segment.prefix.reset();
    sha.update(batch.bytes(segment));
    if (segment.last) segment.digest = sha.finish();
  }
}

// Reads batches into the empty buffers as they come back, in order, and hands them to the
// hashing task.
asio::awaitable<void> read_task(asio::thread_pool& pool, std::shared_ptr<FeedState> state,
                                async::UnboundedChannel<FeedBatch>::Sender read,
                                async::UnboundedChannel<Buffer>::Receiver empty) {
  while (state->next < state->files.size()) {
    std::optional<Buffer> buffer = co_await empty.recv();
    if (!buffer) co_return;  // the feed was dropped
    // Named, not a temporary of the co_await expression: the g++ 12 co_await workaround
    // (CMakeLists.txt).
    auto job = [state, b = std::move(*buffer)]() mutable { return fill(*state, std::move(b)); };
    Result<FeedBatch> batch = co_await async::spawn_blocking(pool, std::move(job));
    if (!batch.ok()) {
      // Only an allocation failure can escape fill(): the file at hand cannot be read.
      batch = FeedBatch{
          {}, {}, FeedFailure{state->next, FeedFailure::Kind::kUnreadable, batch.status()}};
    }
    bool failed = batch->failure.has_value();
    if (!read.send(std::move(*batch)) || failed) co_return;
  }
}

// Hashes each batch read, one at a time, while the next is read, and hands it on.
asio::awaitable<void> hash_task(asio::thread_pool& pool,
                                async::UnboundedChannel<FeedBatch>::Receiver read,
                                async::UnboundedChannel<FeedBatch>::Sender filled) {
  auto sha = std::make_shared<crypto::Sha256>();
  while (std::optional<FeedBatch> read_batch = co_await read.recv()) {
    auto batch = std::make_shared<FeedBatch>(std::move(*read_batch));
    // Named, not a temporary of the co_await expression: the g++ 12 co_await workaround
    // (CMakeLists.txt).
    auto job = [sha, batch] { hash(*sha, *batch); };
    Status hashed = co_await async::spawn_blocking(pool, std::move(job));
    if (!hashed.ok()) {
      // Only an exception could get here; the batch's files cannot be sent without digests.
      std::size_t file = batch->segments.empty() ? 0 : batch->segments.front().file;
      batch->segments.clear();
      batch->failure = FeedFailure{file, FeedFailure::Kind::kUnreadable, hashed};
    }
    bool failed = batch->failure.has_value();
    if (!filled.send(std::move(*batch)) || failed) co_return;
  }
}

}  // namespace

FileFeed FileFeed::start(const asio::any_io_executor& ex, asio::thread_pool& pool,
                         std::vector<FeedFile> files) {
  auto [filled_tx, filled_rx] = async::UnboundedChannel<FeedBatch>::create();
  auto [read_tx, read_rx] = async::UnboundedChannel<FeedBatch>::create();
  auto [empty_tx, empty_rx] = async::UnboundedChannel<Buffer>::create();
  for (std::size_t i = 0; i < kFeedDepth; ++i) empty_tx.send(Buffer());
  auto state = std::make_shared<FeedState>();
  state->files = std::move(files);
  async::spawn(ex, "file reader",
               read_task(pool, std::move(state), std::move(read_tx), std::move(empty_rx)));
  async::spawn(ex, "file hasher", hash_task(pool, std::move(read_rx), std::move(filled_tx)));
  return FileFeed(std::move(filled_rx), std::move(empty_tx));
}

asio::awaitable<std::optional<FeedBatch>> FileFeed::next() { return filled_.recv(); }

void FileFeed::give_back(FeedBatch batch) { empty_.send(std::move(batch.buffer)); }

}  // namespace vq::transfer
