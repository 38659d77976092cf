// FileFeed: the files of a send, read and hashed ahead of the socket on the blocking pool.
//
//   FileFeed feed = FileFeed::start(ex, pool, std::move(files));
//   while (std::optional<FeedBatch> batch = co_await feed.next()) {
//     for (const FeedSegment& s : batch->segments) send(batch->bytes(s));
//     feed.give_back(std::move(*batch));
//   }
//
// Batches of up to kChunkSize bytes are read one after another on one strand of the pool and
// hashed one after another on another, each batch read while the one before is hashed:
// reading and hashing take about as long as each other, so neither waits for the other, and
// the socket does not wait for either while the caller sends earlier batches. The two hand
// batches to each other on the pool, so a busy io thread delays neither. At most kFeedDepth
// batches exist at a time, so a send holds a few MiB whatever the size of its files. Small
// files share a batch, so a folder of many small files costs two pool jobs per batch rather
// than several per file.
//
// Each file is read from its resume offset to its recorded size and never beyond; its digest
// covers bytes 0 to size - 1, the resumed prefix included (read and hashed, not handed out).
//
// Threads: the io_context's thread; reading and hashing run on the pool.
#ifndef VQ_CORE_TRANSFER_SEND_FILE_FEED_H_
#define VQ_CORE_TRANSFER_SEND_FILE_FEED_H_

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/async/unbounded_channel.h"
#include "core/base/status.h"
#include "core/crypto/sha256.h"

namespace vq::transfer {

// Bytes read from disk at a time, and the size of one batch.
inline constexpr std::size_t kChunkSize = 2 * 1'048'576;
// Batches read ahead of the one being sent.
inline constexpr std::size_t kFeedDepth = 3;
// Files one batch holds at the most: with tiny or empty files, what a batch makes the sender
// queue is bounded by this rather than by its bytes.
inline constexpr std::size_t kFeedMaxFiles = 1024;

// One file to read.
struct FeedFile {
  std::string abs;           // where it is
  std::uint64_t offset = 0;  // bytes the receiver holds: hashed, not handed out. <= size
  std::uint64_t size = 0;    // bytes to read in all
};

// A run of one file's bytes inside a batch.
struct FeedSegment {
  std::size_t file = 0;    // position in the feed's list
  std::size_t begin = 0;   // where its bytes start in the batch buffer
  std::size_t length = 0;  // may be 0: a file with nothing left to send
  bool first = false;      // the file's first segment
  // On the file's last segment: the SHA-256 of its bytes 0 to size - 1.
  std::optional<crypto::Sha256Digest> digest;
  // Between the feed's reading and its hashing: on a first segment of a file sent from an
  // offset, the hash of the bytes before it; whether this is the file's last segment.
  std::optional<crypto::Sha256> prefix;
  bool last = false;
};

// Why the feed stopped at a file.
struct FeedFailure {
  enum class Kind : std::uint8_t {
    kUnreadable,  // `error`: opening or reading failed
    kChanged,     // the file ended before its recorded size
  };
  std::size_t file = 0;
  Kind kind = Kind::kUnreadable;
  Status error;
};

// Segments in file order, then possibly the failure that ended the feed.
struct FeedBatch {
  std::vector<std::uint8_t> buffer;  // kChunkSize bytes; the segments point into it
  std::vector<FeedSegment> segments;
  std::optional<FeedFailure> failure;

  std::span<const std::uint8_t> bytes(const FeedSegment& s) const {
    return std::span(buffer).subspan(s.begin, s.length);
  }
};

struct FeedState;

// Move-only. Dropping it stops the reading and hashing after their current pool jobs.
class FileFeed {
 public:
  ~FileFeed();
  FileFeed(FileFeed&& other) noexcept = default;
  FileFeed& operator=(FileFeed&& other) noexcept;

  // Starts reading `files` in order on `pool`, handing batches to the caller on `ex`.
  // REQUIRES: `pool` outlives the feed's jobs; called on `ex`'s thread.
  static FileFeed start(const asio::any_io_executor& ex, asio::thread_pool& pool,
                        std::vector<FeedFile> files);

  // The next batch in order; nullopt once every file was handed out or a failure was. A
  // failure comes in the last batch. Throws std::system_error(operation_aborted) when the
  // waiting coroutine is cancelled.
  asio::awaitable<std::optional<FeedBatch>> next();

  // Returns a batch's buffer for reuse once its bytes are sent.
  void give_back(FeedBatch batch);

 private:
  FileFeed(asio::any_io_executor home, std::shared_ptr<FeedState> state,
           async::UnboundedChannel<FeedBatch>::Receiver filled)
      : home_(std::move(home)), state_(std::move(state)), filled_(std::move(filled)) {}

  asio::any_io_executor home_;
  std::shared_ptr<FeedState> state_;  // null once moved from
  async::UnboundedChannel<FeedBatch>::Receiver filled_;
};

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_SEND_FILE_FEED_H_
