#include "core/transfer/send/file_feed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <utility>

#include "core/async/remote_sender.h"
#include "core/async/spawn_blocking.h"
#include "core/platform/fd.h"
#include "core/platform/files.h"

namespace vq::transfer {

namespace {

using Buffer = std::vector<std::uint8_t>;
using Strand = asio::strand<asio::thread_pool::executor_type>;
using OwnerWork = decltype(asio::prefer(std::declval<asio::any_io_executor>(),
                                        asio::execution::outstanding_work.tracked));

}  // namespace

// The feed's work on the pool, kept alive by its owner and by the jobs under way.
struct FeedState {
  explicit FeedState(asio::thread_pool& pool)
      : reading(asio::make_strand(pool)), hashing(asio::make_strand(pool)) {}

  // Used on the reading strand only, once the feed has started.
  std::vector<FeedFile> files;
  std::size_t next = 0;   // the file being read, or the next to open
  platform::Fd fd;        // open while a file is being read
  std::uint64_t pos = 0;  // bytes of it read so far
  Buffer prefix;          // scratch for hashing resumed prefixes; allocated when first needed
  bool ended = false;     // the last batch was read: every file, or up to a failure

  // Used on the hashing strand only, once the feed has started.
  crypto::Sha256 sha;
  std::optional<async::RemoteSender<FeedBatch>> filled;  // reset behind the last batch

  // The owner dropped the feed: no more reading or hashing.
  std::atomic<bool> dropped = false;

  // Reading and hashing each run one job at a time, in order, on threads of the pool.
  Strand reading;
  Strand hashing;
};

namespace {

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
// segment its digest.
void hash(crypto::Sha256& sha, FeedBatch& batch) {
  for (FeedSegment& segment : batch.segments) {
    if (segment.first) sha = segment.prefix ? std::move(*segment.prefix) : crypto::Sha256();
    segment.prefix.reset();
    sha.update(batch.bytes(segment));
    if (segment.last) segment.digest = sha.finish();
  }
}

// The batch for blocking work that failed on an exception (only an allocation failure can
// escape it): the files from `file` on cannot be sent.
FeedBatch failed_batch(std::size_t file, std::exception_ptr failure) {
  return FeedBatch{{},
                   {},
                   FeedFailure{file, FeedFailure::Kind::kUnreadable,
                               async::detail::blocking_failure(std::move(failure))}};
}

// Reads one batch into `buffer` on the reading strand, then hashes it on the hashing strand
// and hands it to the feed's owner. The jobs hand batches to each other on the pool, not
// through the io thread, so neither waits for that thread to finish whatever it is doing.
// `work` keeps the owner's io_context running while the batch is out.
void read_batch(std::shared_ptr<FeedState> state, Buffer buffer, OwnerWork work) {
  if (state->dropped.load() || state->ended) return;
  FeedBatch batch;
  try {
    batch = fill(*state, std::move(buffer));
  } catch (...) {
    state->fd.reset();
    batch = failed_batch(state->next, std::current_exception());
  }
  bool last = batch.failure.has_value() || state->next == state->files.size();
  state->ended = last;
  asio::post(state->hashing, [state, batch = std::move(batch), last, work]() mutable {
    if (state->dropped.load()) return;
    try {
      hash(state->sha, batch);
    } catch (...) {
      std::size_t file = batch.segments.empty() ? 0 : batch.segments.front().file;
      batch = failed_batch(file, std::current_exception());
      last = true;
    }
    if (!state->filled) return;
    state->filled->send(std::move(batch));
    // Closes the channel behind the last batch.
    if (last) state->filled.reset();
  });
}

}  // namespace

FileFeed FileFeed::start(const asio::any_io_executor& ex, asio::thread_pool& pool,
                         std::vector<FeedFile> files) {
  auto [filled_tx, filled_rx] = async::UnboundedChannel<FeedBatch>::create();
  auto state = std::make_shared<FeedState>(pool);
  state->files = std::move(files);
  FileFeed feed(ex, state, std::move(filled_rx));
  // With nothing to read the channel closes at once, as the sender is dropped here.
  if (state->files.empty()) return feed;
  state->filled.emplace(ex, std::move(filled_tx));
  for (std::size_t i = 0; i < kFeedDepth; ++i) feed.give_back(FeedBatch{});
  return feed;
}

FileFeed::~FileFeed() {
  if (state_) state_->dropped = true;
}

FileFeed& FileFeed::operator=(FileFeed&& other) noexcept {
  if (this != &other) {
    if (state_) state_->dropped = true;
    home_ = std::move(other.home_);
    state_ = std::move(other.state_);
    filled_ = std::move(other.filled_);
  }
  return *this;
}

asio::awaitable<std::optional<FeedBatch>> FileFeed::next() { return filled_.recv(); }

void FileFeed::give_back(FeedBatch batch) {
  OwnerWork work = asio::prefer(home_, asio::execution::outstanding_work.tracked);
  asio::post(state_->reading, [state = state_, buffer = std::move(batch.buffer), work]() mutable {
    read_batch(state, std::move(buffer), work);
  });
}

}  // namespace vq::transfer
