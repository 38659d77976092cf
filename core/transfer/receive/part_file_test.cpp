/*
 * Tests PartFile, which opens a part file at a resume offset, takes appended pieces into buffers
 * written on a thread pool, and on complete() yields a tail whose finish() gives the SHA-256 of
 * the whole file, held prefix included. The fixture's run() drives one coroutine to its end on its
 * own io_context while the writes run on a two-thread pool. receive() calls open, append once per
 * piece, complete and finish in that order, and returns the first failing status. The cases cover
 * reused buffers, the small start buffer, resuming inside a block, flush, a pool write error that
 * surfaces later, and refusing a short file or a link.
 */
#include "core/transfer/receive/part_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "core/async/test_support.h"
#include "core/base/bytes.h"
#include "core/platform/files.h"
#include "core/platform/test_dir.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// The reference digest, computed in one pass, to compare with PartFile's digest built piece by
// piece.
crypto::Sha256Digest sha256_of(const std::string& bytes) {
  crypto::Sha256 h;
  h.update(bytes_of(bytes));
  return h.finish();
}

class PartFileTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so dir_ goes before pool_; joining here first lets any
  // queued write finish while its folder still exists.
  void TearDown() override { pool_.join(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto started = async::testing::start(io_, std::move(task));
    // A finished run() leaves io_ stopped, so it must be restarted before a second test call can
    // run again.
    io_.restart();
    io_.run();
    // An exception thrown inside the coroutine is rethrown here, so it fails the test instead of
    // being lost.
    if (started->error) std::rethrow_exception(started->error);
    return std::move(*started->value);
  }

  // Receives `pieces` into `path` from byte `offset`; returns the digest or the error.
  asio::awaitable<Result<crypto::Sha256Digest>> receive(fs::path path, std::uint64_t offset,
                                                        std::vector<std::string> pieces) {
    Result<PartFile> part = co_await PartFile::open(pool_, path, offset);
    if (!part.ok()) co_return part.status();
    for (const std::string& piece : pieces) {
      // A failed append may report an earlier write that failed on the pool, not this piece.
      Status taken = co_await part->append(pool_, bytes_of(piece));
      if (!taken.ok()) co_return taken;
    }
    Result<PartFile::Tail> tail = co_await part->complete();
    if (!tail.ok()) co_return tail.status();
    // complete() and finish() are separate steps: the digest is only available from the tail.
    Result<WrittenPart> written = tail->finish();
    if (!written.ok()) co_return written.status();
    co_return written->digest;
  }

  // Reads at most 16,777,216 bytes (1 << 24), enough for every file these tests write.
  std::string content(const fs::path& path) { return *platform::read_file(path, 1 << 24); }

  asio::io_context io_;
  asio::thread_pool pool_{2};
  platform::TestDir dir_;
};

// Pieces enough for more buffers than are out on the pool at once, so that buffers come back
// and are filled again.
constexpr std::size_t kManyPieces = (kBuffersInFlight + 2) * kPartBufferSize / 65'518 + 1;

TEST_F(PartFileTest, WritesAndHashesPiecesAcrossBufferBoundaries) {
  std::vector<std::string> pieces;
  std::string whole;
  for (std::size_t i = 0; i < kManyPieces; ++i) {
    // Each piece has its own letter, so a piece written at the wrong place or twice changes the
    // content.
    pieces.push_back(std::string(65'518, static_cast<char>('a' + i % 26)));
    whole += pieces.back();
  }
  // kManyPieces is the floor of (kBuffersInFlight + 2) buffers over 65,518 plus one, so the pieces
  // total more than kBuffersInFlight + 2 buffers and at least one buffer is filled a second time.
  ASSERT_GT(whole.size(), (kBuffersInFlight + 1) * kPartBufferSize);
  Result<crypto::Sha256Digest> digest = run(receive(dir_ / "0.part", 0, pieces));
  ASSERT_TRUE(digest.ok()) << digest.status().to_string();
  EXPECT_EQ(*digest, sha256_of(whole));
  EXPECT_EQ(content(dir_ / "0.part"), whole);
}

TEST_F(PartFileTest, FilesOfEverySizeAroundTheStartBufferArriveWhole) {
  // A file received from its start begins in a small buffer and moves to a full one when it
  // outgrows it, also in the middle of a piece.
  struct Case {
    std::size_t size;
    std::size_t piece;
  };
  // Sizes sit on both sides of 65,536 and of one full buffer. For example, {65'537, 65'518} sends
  // a 65,518-byte piece and then a 19-byte one.
  const Case cases[] = {
      {1, 1},          {4096, 4096}, {65'536, 65'518}, {65'537, 65'518},
      {70'000, 1'000}, {65'536, 1},  {200'000, 9'999}, {kPartBufferSize + 1, 65'518},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string whole(c.size, '\0');
    // The byte depends on its position and on its 4,096-byte stretch, so a shifted or repeated
    // stretch changes the content.
    for (std::size_t i = 0; i < c.size; ++i) whole[i] = static_cast<char>(i * 7 + i / 4096);
    std::vector<std::string> pieces;
    // The last piece may be shorter: for 200,000 in pieces of 9,999 there are 21 pieces, and the
    // last holds 20 bytes.
    for (std::size_t at = 0; at < c.size; at += c.piece)
      pieces.push_back(whole.substr(at, c.piece));
    fs::path path = dir_ / (std::to_string(c.size) + ".part");
    Result<crypto::Sha256Digest> digest = run(receive(path, 0, pieces));
    ASSERT_TRUE(digest.ok()) << digest.status().to_string();
    EXPECT_EQ(*digest, sha256_of(whole));
    // EXPECT_TRUE keeps a mismatch from printing both strings, which can be large.
    EXPECT_TRUE(content(path) == whole);
  }
}

TEST_F(PartFileTest, ResumesAfterTheHeldBytesAndCutsWhatLiesBeyond) {
  std::ofstream(dir_ / "1.part") << "hello, stale tail";
  // The file holds 17 bytes. Resuming at 5 keeps "hello", adds " world" and drops the rest, and
  // the digest covers the kept bytes too.
  Result<crypto::Sha256Digest> digest = run(receive(dir_ / "1.part", 5, {" world"}));
  ASSERT_TRUE(digest.ok()) << digest.status().to_string();
  EXPECT_EQ(*digest, sha256_of("hello world"));
  EXPECT_EQ(content(dir_ / "1.part"), "hello world");

  // Offset 0 with no pieces truncates the file to nothing and gives the digest of empty input.
  Result<crypto::Sha256Digest> emptied = run(receive(dir_ / "1.part", 0, {}));
  EXPECT_EQ(*emptied, sha256_of(""));
  EXPECT_EQ(content(dir_ / "1.part"), "");
}

TEST_F(PartFileTest, ResumesInsideABlockAndWritesBuffersAfterIt) {
  // A held prefix that ends inside a block, then many buffers: the writes after the first
  // start on a block.
  std::string held(5'000, 'h');
  // 5,000 bytes is not a multiple of 4,096, so the held prefix ends inside a block.
  std::ofstream(dir_ / "4.part") << held;
  std::vector<std::string> pieces;
  std::string whole = held;
  for (std::size_t i = 0; i < kManyPieces; ++i) {
    // Piece lengths vary by up to 39 bytes, so piece boundaries fall at a different place in each
    // buffer.
    pieces.push_back(std::string(65'518 + i % 40, static_cast<char>('A' + i % 26)));
    whole += pieces.back();
  }
  ASSERT_GT(whole.size(), (kBuffersInFlight + 1) * kPartBufferSize);
  Result<crypto::Sha256Digest> digest = run(receive(dir_ / "4.part", held.size(), pieces));
  ASSERT_TRUE(digest.ok()) << digest.status().to_string();
  EXPECT_EQ(*digest, sha256_of(whole));
  EXPECT_EQ(content(dir_ / "4.part"), whole);
}

TEST_F(PartFileTest, FlushWritesEverythingTakenSoFar) {
  // One append of a full buffer plus 12,345 bytes leaves a part-filled buffer that only flush can
  // write.
  std::string whole(kPartBufferSize + 12'345, 'f');
  auto flushed = [&]() -> asio::awaitable<Status> {
    Result<PartFile> part = co_await PartFile::open(pool_, dir_ / "5.part", 0);
    if (!part.ok()) co_return part.status();
    Status taken = co_await part->append(pool_, bytes_of(whole));
    if (!taken.ok()) co_return taken;
    co_return co_await part->flush(pool_);
  };
  Status status = run(flushed());
  ASSERT_TRUE(status.ok()) << status.to_string();
  EXPECT_EQ(content(dir_ / "5.part"), whole);
}

TEST_F(PartFileTest, AFlushedStartBufferIsFollowedByFullOnes) {
  std::string whole(3 * kPartBufferSize, '\0');
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i % 251);
  std::string_view head = std::string_view(whole).substr(0, 1'000);
  std::string_view rest = std::string_view(whole).substr(head.size());
  auto flushed = [&]() -> asio::awaitable<Status> {
    Result<PartFile> part = co_await PartFile::open(pool_, dir_ / "6.part", 0);
    if (!part.ok()) co_return part.status();
    // Flushing after 1,000 bytes writes while the small start buffer is still in use; the rest
    // must then go into full buffers at the right offset.
    if (Status st = co_await part->append(pool_, bytes_of(head)); !st.ok()) co_return st;
    if (Status st = co_await part->flush(pool_); !st.ok()) co_return st;
    if (Status st = co_await part->append(pool_, bytes_of(rest)); !st.ok()) co_return st;
    co_return co_await part->flush(pool_);
  };
  Status status = run(flushed());
  ASSERT_TRUE(status.ok()) << status.to_string();
  EXPECT_TRUE(content(dir_ / "6.part") == whole);
}

TEST_F(PartFileTest, AWriteThatFailsOnThePoolFailsALaterCall) {
  // Every write to /dev/full fails: the error of a buffer written behind the caller comes
  // back from a later append, or at the latest from complete().
  auto receive_into_full = [&]() -> asio::awaitable<Status> {
    // The pieces total more than the buffers out on the pool, so append must wait on a failed
    // write before complete() is reached.
    Result<PartFile> part = co_await PartFile::open(pool_, "/dev/full", 0);
    if (!part.ok()) co_return part.status();
    std::string piece(65'518, 'x');
    for (std::size_t i = 0; i < kManyPieces; ++i) {
      if (Status st = co_await part->append(pool_, bytes_of(piece)); !st.ok()) co_return st;
    }
    Result<PartFile::Tail> tail = co_await part->complete();
    co_return tail.status();
  };
  Status status = run(receive_into_full());
  // Comparing the text checks that the error is the file system's ENOSPC and not some other
  // failure.
  EXPECT_EQ(status.to_string(), Status::os(ENOSPC).to_string());
}

TEST_F(PartFileTest, RefusesAShortFileAndALink) {
  std::ofstream(dir_ / "2.part") << "abc";
  // The file holds 3 bytes but the resume offset is 4.
  Result<crypto::Sha256Digest> short_file = run(receive(dir_ / "2.part", 4, {}));
  EXPECT_EQ(short_file.status().to_string(), "partial file is shorter than expected");

  std::ofstream(dir_ / "outside") << "keep";
  // 3.part is a symbolic link to a file outside; the receive must fail and leave that file's
  // "keep" untouched.
  fs::create_symlink(dir_ / "outside", dir_ / "3.part");
  Result<crypto::Sha256Digest> link = run(receive(dir_ / "3.part", 0, {"x"}));
  EXPECT_FALSE(link.ok());
  EXPECT_EQ(content(dir_ / "outside"), "keep");
}

}  // namespace
}  // namespace vq::transfer
