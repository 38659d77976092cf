#include "ipc/line_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/write.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/async/test_support.h"

namespace vq::ipc {
namespace {

using Socket = asio::local::stream_protocol::socket;
using async::testing::settle;
using async::testing::start;

// What read_line gave, one entry per call: the line, or "error: " and the failure.
asio::awaitable<std::vector<std::string>> read_lines(LineReader& reader, int calls) {
  std::vector<std::string> out;
  for (int i = 0; i < calls; ++i) {
    Result<std::string_view> line = co_await reader.read_line();
    out.push_back(line.ok() ? std::string(*line) : "error: " + line.status().to_string());
  }
  co_return out;
}

class LineReaderTest : public ::testing::Test {
 protected:
  LineReaderTest() { asio::local::connect_pair(ours_, peer_); }

  void send(std::string_view bytes) { asio::write(peer_, asio::buffer(bytes)); }

  // Runs `calls` reads over what has been sent so far.
  std::vector<std::string> read(LineReader& reader, int calls) {
    auto task = start(io_, read_lines(reader, calls));
    settle(io_);
    EXPECT_TRUE(task->done) << "a read is still waiting";
    return task->value.value_or(std::vector<std::string>{});
  }

  asio::io_context io_;
  Socket ours_{io_};
  Socket peer_{io_};
};

TEST_F(LineReaderTest, SplitsLinesAndKeepsALastLineWithoutLineFeed) {
  LineReader reader(ours_);
  send("a\nbb\r\n\n{\"x\":1}\nlast");
  peer_.close();
  EXPECT_EQ(read(reader, 7),
            (std::vector<std::string>{"a", "bb\r", "", "{\"x\":1}", "last", "error: end of stream",
                                      "error: end of stream"}));
}

TEST_F(LineReaderTest, GathersALineAcrossManyReads) {
  LineReader reader(ours_);
  const std::string long_line(3 * kReadBufferBytes + 17, 'x');
  send(long_line + "\nnext\n");
  EXPECT_EQ(read(reader, 2), (std::vector<std::string>{long_line, "next"}));
}

struct LimitCase {
  std::string sent;
  bool close_after;
  std::string first_read;
};

TEST_F(LineReaderTest, CountsTheLimitWithTheLineFeed) {
  const LimitCase cases[] = {
      {std::string(15, 'x') + "\n", false, std::string(15, 'x')},
      {std::string(16, 'x') + "\n", false, "error: message too large"},
      {std::string(16, 'x'), true, std::string(16, 'x')},  // the last line needs no line feed
      {std::string(17, 'x'), true, "error: message too large"},
  };
  for (const LimitCase& c : cases) {
    Socket ours(io_), peer(io_);
    asio::local::connect_pair(ours, peer);
    LineReader reader(ours, 16);
    asio::write(peer, asio::buffer(c.sent));
    if (c.close_after) peer.close();
    auto task = start(io_, read_lines(reader, 1));
    settle(io_);
    ASSERT_TRUE(task->done) << c.sent;
    EXPECT_EQ(task->value->front(), c.first_read) << c.sent;
  }
}

TEST_F(LineReaderTest, RefusesAnOverlongLineBeforeItEnds) {
  // The peer keeps the line open: the reader must not wait for its end to refuse it.
  LineReader reader(ours_, 1000);
  send(std::string(kReadBufferBytes, 'x'));
  EXPECT_EQ(read(reader, 2),
            (std::vector<std::string>{"error: message too large", "error: message too large"}));
}

TEST_F(LineReaderTest, EndsAtBytesThatAreNotUtf8) {
  LineReader reader(ours_);
  send("ok\nbad \xff\nnever\n");
  EXPECT_EQ(read(reader, 3),
            (std::vector<std::string>{"ok", "error: stream did not contain valid UTF-8",
                                      "error: stream did not contain valid UTF-8"}));
}

TEST_F(LineReaderTest, TakesALineOfExactlyTheLinkLimit) {
  EXPECT_EQ(LineReader(ours_).max_line(), kMaxIpcLine);
  // A limit that a line reaches over hundreds of reads, and past the line buffer the reader
  // keeps between lines; the link's 64 MiB would take seconds to move through a socket.
  constexpr std::size_t kLimit = 3 * 1024 * 1024 + 5;
  LineReader reader(ours_, kLimit);
  // Too much for the socket's buffer: another thread writes while this one reads.
  std::thread writer([this] {
    const std::string body(kLimit - 1, 'x');
    asio::error_code ignored;
    asio::write(peer_, std::array{asio::buffer(body), asio::buffer("\n", 1)}, ignored);
    asio::write(peer_, std::array{asio::buffer(body), asio::buffer("x\n", 2)}, ignored);
  });
  auto task = start(io_, read_lines(reader, 2));
  io_.run();
  ours_.close();  // the writer may still be stuck in the refused line
  writer.join();
  ASSERT_TRUE(task->done);
  EXPECT_EQ((*task->value)[0].size(), kLimit - 1);
  EXPECT_EQ((*task->value)[1], "error: message too large");
}

}  // namespace
}  // namespace vq::ipc
