/*
 * Drives UploadFile through create(), append(), commit() and finish() on an io_context with a
 * two-thread pool. It then checks the written bytes and the errors reported when a write fails and
 * when create fails.
 */
#include "core/web/upload_file.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <cstring>
#include <string>

#include "core/async/test_support.h"
#include "core/platform/files.h"
#include "core/platform/test_dir.h"

namespace vq::web {
namespace {

using async::testing::start;

class UploadFileTest : public ::testing::Test {
 protected:
  // Joining here lets pool writes end before the members, dir_ first, are destroyed.
  void TearDown() override { pool_.join(); }

  asio::io_context io_;
  asio::thread_pool pool_{2};
  platform::TestDir dir_;
};

// Bytes with a pattern that shows any piece written twice, dropped or out of order.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  // i * 7 alone repeats every 256 bytes. For bytes 256 apart, the i / 251 term differs by 1 or 2,
  // so a misplaced block shows.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

asio::awaitable<Status> write_in_pieces(asio::thread_pool& pool, std::filesystem::path path,
                                        std::string data) {
  Result<UploadFile> file = co_await UploadFile::create(pool, path);
  if (!file.ok()) co_return file.status();
  std::string_view rest = data;
  // Some bytes as a head's leftovers, then reads of odd sizes straight into the buffer.
  Status status = co_await file->append(rest.substr(0, 1000));
  rest.remove_prefix(1000);
  while (status.ok() && !rest.empty()) {
    std::span<std::uint8_t> room = file->room();
    // After the 1000-byte append, the room is 1,047,576 bytes. Fifteen 65,521-byte commits leave
    // 64,761, and the next commit fills the buffer exactly and triggers a hand-over.
    const std::size_t n = std::min({room.size(), rest.size(), std::size_t{65'521}});
    std::memcpy(room.data(), rest.data(), n);
    rest.remove_prefix(n);
    status = co_await file->commit(n);
  }
  if (!status.ok()) co_return status;
  co_return co_await file->finish();
}

TEST_F(UploadFileTest, WritesEveryByteInOrder) {
  const std::string data = pattern(3 * kUploadBufferBytes + 12'345);
  auto done = start(io_, write_in_pieces(pool_, dir_ / "data", data));
  io_.run();
  ASSERT_TRUE(done->value);
  ASSERT_TRUE(done->value->ok()) << done->value->to_string();
  // Reading one byte past the expected size lets extra written bytes show up as a mismatch.
  Result<std::string> written = platform::read_file(dir_ / "data", data.size() + 1);
  ASSERT_TRUE(written.ok());
  EXPECT_TRUE(*written == data);
}

TEST_F(UploadFileTest, EmptiesAFileThatIsThere) {
  ASSERT_TRUE(platform::write_all(platform::open_file(dir_ / "data", O_WRONLY | O_CREAT)->get(),
                                  "old content")
                  .ok());
  auto done = start(io_, write_in_pieces(pool_, dir_ / "data", pattern(1000)));
  io_.run();
  ASSERT_TRUE(done->value && done->value->ok());
  EXPECT_EQ(platform::read_file(dir_ / "data", 2000)->size(), 1000u);
}

TEST_F(UploadFileTest, AFailedWriteIsReported) {
  // Every write to /dev/full fails with ENOSPC.
  auto done = start(io_, write_in_pieces(pool_, "/dev/full", pattern(2 * kUploadBufferBytes)));
  io_.run();
  ASSERT_TRUE(done->value);
  // The second full buffer's hand-over waits on the first write, so its ENOSPC is returned from
  // that commit().
  EXPECT_EQ(done->value->os_error(), ENOSPC) << done->value->to_string();
}

TEST_F(UploadFileTest, CreateFailsWithTheSystemsError) {
  // The parent folder does not exist, so opening fails with ENOENT and no UploadFile is made.
  auto done = start(io_, UploadFile::create(pool_, dir_ / "missing" / "data"));
  io_.run();
  ASSERT_TRUE(done->value);
  EXPECT_EQ(done->value->status().os_error(), ENOENT);
}

}  // namespace
}  // namespace vq::web
