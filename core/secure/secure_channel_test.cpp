#include "core/secure/secure_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <string>
#include <vector>

#include "core/async/spawn_blocking.h"
#include "core/async/test_support.h"
#include "core/secure/test_peers.h"

namespace vq::secure {
namespace {

using namespace testing;
using crypto::testing::bytes_of;
using wire::Frame;

// One frame of every variant, with members worth carrying.
std::vector<Frame> every_frame_kind() {
  wire::Hello hello{2,       wire::ConnectionKind::kTransfer, "Ada",   "ada",
                    "linux", wire::DeviceKind::kPhone,        "2.0.0", 47821};
  wire::Offer offer{"t1", {{"photos", true}}, {{"photos/a.jpg", 12}}, {"photos"}, 12};
  return {
      Frame{Frame::Hello{hello}},
      Frame{Frame::Welcome{hello}},
      Frame{Frame::Info{"Ada", "ada"}},
      Frame{Frame::Msg{{"m1", "hi \"there\"\n\x01", -5}}},
      Frame{Frame::Ack{"m1"}},
      Frame{Frame::Everyone{{"m2", "all", 1700000000000}}},
      Frame{Frame::Offer{offer}},
      Frame{Frame::Accept{"t1", {{0, 5}}, {1, 2}}},
      Frame{Frame::Reject{{"t1", "declined"}}},
      Frame{Frame::Begin{"t1", 0, 5}},
      Frame{Frame::Done{"t1", 0, std::string(64, 'a')}},
      Frame{Frame::Ok{"t1", 0}},
      Frame{Frame::Complete{"t1"}},
      Frame{Frame::Cancel{{"t1", std::nullopt}}},
      Frame{Frame::Error{"version", "protocol version 2 required"}},
      Frame{Frame::Bye{}},
  };
}

// A frame whose JSON text is exactly `size` bytes: an ack whose id pads it out.
Frame ack_of_json_size(std::size_t size) { return Frame{Frame::Ack{std::string(size - 20, 'm')}}; }

// What a receive gave, in one line: "frame ack", "data 5", "end", or the error text.
std::string describe(const Result<std::optional<Incoming>>& item) {
  if (!item.ok()) return item.status().to_string();
  if (!item->has_value()) return "end";
  if (const Frame* f = std::get_if<Frame>(&**item))
    return "frame " + std::string(wire::frame_tag(*f));
  return "data " + std::to_string(std::get<Data>(**item).bytes.size());
}

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [c, s] = secure_pair(io_, connected_sockets(io_), key_pair(1), key_pair(2));
    client_.emplace(std::move(c));
    server_.emplace(std::move(s));
  }

  asio::io_context io_;
  std::optional<SecureChannel> client_;
  std::optional<SecureChannel> server_;
};

TEST_F(Channel, EveryFrameKindCrossesBothWaysInOrder) {
  const std::vector<Frame> frames = every_frame_kind();
  auto send_all = [&](SecureWriter& w) -> asio::awaitable<Status> {
    for (const Frame& f : frames) {
      if (Status st = co_await w.send_frame(f); !st.ok()) co_return st;
    }
    co_return Status();
  };
  auto receive_all = [&](SecureReader& r) -> asio::awaitable<std::vector<Frame>> {
    std::vector<Frame> got;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      Result<std::optional<Frame>> f = co_await r.recv_frame();
      if (!f.ok() || !f->has_value()) break;
      got.push_back(std::move(**f));
    }
    co_return got;
  };
  auto body =
      [&]() -> asio::awaitable<std::tuple<Status, Status, std::vector<Frame>, std::vector<Frame>>> {
    co_return co_await (send_all(client_->writer) && send_all(server_->writer) &&
                        receive_all(server_->reader) && receive_all(client_->reader));
  };
  auto [sent_by_client, sent_by_server, at_server, at_client] = run(io_, body());
  EXPECT_TRUE(sent_by_client.ok() && sent_by_server.ok());
  EXPECT_EQ(at_server, frames);
  EXPECT_EQ(at_client, frames);
}

// The largest frame goes out as 257 messages and comes back whole; one byte more is refused
// before anything is sent, and the writer stays usable.
TEST_F(Channel, FramesUpToSixteenMebibytesCross) {
  Frame largest = ack_of_json_size(MAX_JSON_MESSAGE);
  Frame too_large = ack_of_json_size(MAX_JSON_MESSAGE + 1);
  Status largest_sent;
  Status too_large_sent;
  Status bye_sent;
  Result<std::optional<Frame>> first = Status::error("nothing received");
  std::string second;
  auto send = [&]() -> asio::awaitable<void> {
    largest_sent = co_await client_->writer.send_frame(largest);
    too_large_sent = co_await client_->writer.send_frame(too_large);
    bye_sent = co_await client_->writer.send_frame(Frame{Frame::Bye{}});
  };
  auto receive = [&]() -> asio::awaitable<void> {
    first = co_await server_->reader.recv_frame();
    second = describe(co_await server_->reader.recv_message());
  };
  auto body = [&]() -> asio::awaitable<void> { co_await (send() && receive()); };
  run(io_, body());
  EXPECT_TRUE(largest_sent.ok());
  EXPECT_EQ(too_large_sent.to_string(), "frame too large");
  EXPECT_EQ(too_large_sent.kind(), ErrorKind::kInvalidData);
  EXPECT_TRUE(bye_sent.ok());
  ASSERT_TRUE(first.ok() && first->has_value()) << first.status().to_string();
  EXPECT_EQ(**first, largest);
  EXPECT_EQ(second, "frame bye");
}

TEST_F(Channel, DataPiecesCrossBetweenFramesAndEndTheStreamCleanly) {
  std::vector<std::uint8_t> block(100000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  // The frames are named: the g++ 12 co_await workaround (CMakeLists.txt).
  const Frame begin{Frame::Begin{"t", 0, 0}};
  const Frame complete{Frame::Complete{"t"}};
  auto send = [&]() -> asio::awaitable<Status> {
    SecureWriter& w = client_->writer;
    if (Status st = co_await w.send_frame(begin); !st.ok()) co_return st;
    if (Status st = co_await w.send_data(block); !st.ok()) co_return st;
    if (Status st = co_await w.write_transport_message(MessageType::FileData, {}); !st.ok()) {
      co_return st;
    }
    if (Status st = co_await w.send_data({}); !st.ok()) co_return st;
    if (Status st = co_await w.send_frame(complete); !st.ok()) co_return st;
    co_return w.shutdown();
  };
  auto receive = [&]() -> asio::awaitable<std::vector<std::string>> {
    std::vector<std::string> seen;
    std::vector<std::uint8_t> data;
    for (;;) {
      Result<std::optional<Incoming>> item = co_await server_->reader.recv_message();
      seen.push_back(describe(item));
      if (!item.ok() || !item->has_value()) break;
      if (const Data* d = std::get_if<Data>(&**item))
        data.insert(data.end(), d->bytes.begin(), d->bytes.end());
    }
    seen.push_back(data == block ? "data intact" : "data damaged");
    co_return seen;
  };
  auto body = [&]() -> asio::awaitable<std::tuple<Status, std::vector<std::string>>> {
    co_return co_await (send() && receive());
  };
  auto [sent, seen] = run(io_, body());
  EXPECT_TRUE(sent.ok()) << sent.to_string();
  EXPECT_EQ(seen, (std::vector<std::string>{"frame begin", "data 65518", "data 34482", "data 0",
                                            "frame complete", "end", "data intact"}));
}

// What arrives until the peer ends its direction: one line per item, as describe() gives
// it, then whether the data pieces put together equal `expected`.
asio::awaitable<std::vector<std::string>> receive_all(SecureReader& reader,
                                                      const std::vector<std::uint8_t>& expected) {
  std::vector<std::string> seen;
  std::vector<std::uint8_t> data;
  for (;;) {
    Result<std::optional<Incoming>> item = co_await reader.recv_message();
    seen.push_back(describe(item));
    if (!item.ok() || !item->has_value()) break;
    if (const Data* d = std::get_if<Data>(&**item)) {
      data.insert(data.end(), d->bytes.begin(), d->bytes.end());
    }
  }
  seen.push_back(data == expected ? "data intact" : "data damaged");
  co_return seen;
}

TEST_F(Channel, QueuedFramesAndDataLeaveInOrderWithTheFlush) {
  std::vector<std::uint8_t> block(100000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  const Frame begin{Frame::Begin{"t", 0, 0}};
  const Frame done{Frame::Done{"t", 0, std::string(64, 'a')}};
  auto send = [&]() -> asio::awaitable<Status> {
    SecureWriter& w = client_->writer;
    Status queued = w.queue_frame(begin);
    if (queued.ok()) queued = w.queue_data(block);
    if (queued.ok()) queued = w.queue_frame(done);
    if (!queued.ok()) co_return queued;
    if (Status st = co_await w.flush(); !st.ok()) co_return st;
    if (Status st = co_await w.flush(); !st.ok()) co_return st;  // nothing left: writes nothing
    co_return w.shutdown();
  };
  auto body = [&]() -> asio::awaitable<std::tuple<Status, std::vector<std::string>>> {
    co_return co_await (send() && receive_all(server_->reader, block));
  };
  auto [sent, seen] = run(io_, body());
  EXPECT_TRUE(sent.ok()) << sent.to_string();
  EXPECT_EQ(seen, (std::vector<std::string>{"frame begin", "data 65518", "data 34482", "frame done",
                                            "end", "data intact"}));
}

TEST_F(Channel, QueuingMoreThanABatchHoldsStillSendsItAllInOrder) {
  std::vector<std::uint8_t> block(3 * kDefaultBatchSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 13);
  const Frame complete{Frame::Complete{"t"}};
  auto send = [&]() -> asio::awaitable<Status> {
    SecureWriter& w = client_->writer;
    Status queued = w.queue_data(block);
    if (queued.ok()) queued = w.queue_frame(complete);
    if (!queued.ok()) co_return queued;
    if (Status st = co_await w.flush(); !st.ok()) co_return st;
    co_return w.shutdown();
  };
  auto body = [&]() -> asio::awaitable<std::tuple<Status, std::vector<std::string>>> {
    co_return co_await (send() && receive_all(server_->reader, block));
  };
  auto [sent, seen] = run(io_, body());
  EXPECT_TRUE(sent.ok()) << sent.to_string();
  ASSERT_GE(seen.size(), 3U);
  EXPECT_EQ(seen[seen.size() - 3], "frame complete");
  EXPECT_EQ(seen.back(), "data intact");
}

// The tests of writes behind the caller run twice: written from the socket's own thread, and
// handed to the socket from a pool's thread.
class ChannelWritingBehind : public Channel, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Channel::SetUp();
    if (GetParam()) client_->writer.write_behind_on(pool_);
  }

  asio::thread_pool pool_{1};
};

std::string writing_thread(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "FromAPool" : "FromTheSocketsThread";
}

INSTANTIATE_TEST_SUITE_P(FromEitherThread, ChannelWritingBehind, ::testing::Values(false, true),
                         writing_thread);

// Sends `block` written behind, then a complete frame, then ends the stream.
asio::awaitable<Status> send_behind_then_end(SecureWriter& w,
                                             const std::vector<std::uint8_t>& block) {
  if (Status st = co_await w.send_data(block, Write::kBehind); !st.ok()) co_return st;
  const Frame complete{Frame::Complete{"t"}};
  if (Status st = co_await w.send_frame(complete); !st.ok()) co_return st;
  co_return w.shutdown();
}

TEST_P(ChannelWritingBehind, DataWrittenBehindArrivesIntact) {
  std::vector<std::uint8_t> block(4 * 1024 * 1024 + 5);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 29);
  auto body = [&]() -> asio::awaitable<std::tuple<Status, std::vector<std::string>>> {
    co_return co_await (send_behind_then_end(client_->writer, block) &&
                        receive_all(server_->reader, block));
  };
  auto [sent, seen] = run(io_, body());
  EXPECT_TRUE(sent.ok()) << sent.to_string();
  ASSERT_GE(seen.size(), 3U);
  EXPECT_EQ(seen[seen.size() - 3], "frame complete");
  EXPECT_EQ(seen.back(), "data intact");
}

// As receive_all, taking what was already read before reading more, into the large input.
// Nothing is at hand before the first read.
asio::awaitable<std::vector<std::string>> receive_all_large(
    SecureReader& reader, const std::vector<std::uint8_t>& expected) {
  reader.use_large_input();
  std::vector<std::string> seen;
  Result<std::optional<Incoming>> early = reader.take_buffered();
  if (!early.ok() || early->has_value()) seen.push_back("item before any read");
  std::vector<std::uint8_t> data;
  for (;;) {
    Result<std::optional<Incoming>> item = reader.take_buffered();
    if (item.ok() && !item->has_value()) item = co_await reader.recv_message();
    seen.push_back(describe(item));
    if (!item.ok() || !item->has_value()) break;
    if (const Data* d = std::get_if<Data>(&**item)) {
      data.insert(data.end(), d->bytes.begin(), d->bytes.end());
    }
  }
  seen.push_back(data == expected ? "data intact" : "data damaged");
  co_return seen;
}

TEST_P(ChannelWritingBehind, DataReadInLargeChunksAndTakenAsBufferedArrivesIntact) {
  std::vector<std::uint8_t> block(4 * 1024 * 1024 + 5);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 31);
  auto body = [&]() -> asio::awaitable<std::tuple<Status, std::vector<std::string>>> {
    co_return co_await (send_behind_then_end(client_->writer, block) &&
                        receive_all_large(server_->reader, block));
  };
  auto [sent, seen] = run(io_, body());
  EXPECT_TRUE(sent.ok()) << sent.to_string();
  ASSERT_EQ(seen.size(), block.size() / MAX_PIECE + 4);
  EXPECT_EQ(seen.front(), "data " + std::to_string(MAX_PIECE));
  EXPECT_EQ(seen[seen.size() - 3], "frame complete");
  EXPECT_EQ(seen[seen.size() - 2], "end");
  EXPECT_EQ(seen.back(), "data intact");
}

// Frames and file data as they arrive, in one line each: "begin 3", "done 3", "complete",
// "end", the error text; the data pieces are put together in `data` instead.
asio::awaitable<std::vector<std::string>> receive_frames(SecureReader& reader,
                                                         std::vector<std::uint8_t>& data) {
  std::vector<std::string> seen;
  for (;;) {
    Result<std::optional<Incoming>> item = co_await reader.recv_message();
    if (item.ok() && item->has_value()) {
      if (const Data* d = std::get_if<Data>(&**item)) {
        data.insert(data.end(), d->bytes.begin(), d->bytes.end());
        continue;
      }
      const Frame::Variant& frame = std::get<Frame>(**item).value;
      if (const auto* begin = std::get_if<Frame::Begin>(&frame)) {
        seen.push_back("begin " + std::to_string(begin->idx));
      } else if (const auto* done = std::get_if<Frame::Done>(&frame)) {
        seen.push_back("done " + std::to_string(done->idx));
      } else {
        seen.push_back(std::string(wire::frame_tag(std::get<Frame>(**item))));
      }
      continue;
    }
    seen.push_back(describe(item));
    break;
  }
  co_return seen;
}

TEST_P(ChannelWritingBehind, BatchesWrittenBehindLeaveInOrderAndFreeTheCallersBytesAtOnce) {
  // Each flush written behind returns while its batch is still being written, and the next
  // batch is sealed meanwhile; the caller overwrites its bytes as soon as a call returns, as
  // the file reader reuses its buffers. Sizes vary: small batches too must queue up behind
  // the one being written.
  const std::size_t sizes[] = {1024 * 1024,       1024 * 1024, 100,
                               3 * MAX_PIECE + 1, 1024 * 1024, 700 * 1024};
  std::vector<std::uint8_t> buffer;
  std::vector<std::uint8_t> expected;
  std::vector<std::string> want;
  auto send = [&]() -> asio::awaitable<Status> {
    SecureWriter& w = client_->writer;
    for (std::uint32_t b = 0; b < std::size(sizes); ++b) {
      buffer.resize(sizes[b]);
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<std::uint8_t>(i * 7 + b);
      }
      expected.insert(expected.end(), buffer.begin(), buffer.end());
      Status queued = w.queue_frame(Frame{Frame::Begin{"t", b, 0}});
      if (queued.ok()) queued = w.queue_data(buffer);
      if (queued.ok()) queued = w.queue_frame(Frame{Frame::Done{"t", b, std::string(64, 'a')}});
      if (!queued.ok()) co_return queued;
      if (Status st = co_await w.flush(Write::kBehind); !st.ok()) co_return st;
      std::fill(buffer.begin(), buffer.end(), 0xEE);
      want.push_back("begin " + std::to_string(b));
      want.push_back("done " + std::to_string(b));
    }
    // Sent whole: written once what was written behind is.
    const Frame complete{Frame::Complete{"t"}};
    if (Status st = co_await w.send_frame(complete); !st.ok()) co_return st;
    co_return w.shutdown();
  };
  std::vector<std::uint8_t> data;
  auto body = [&]() -> asio::awaitable<std::tuple<Status, std::vector<std::string>>> {
    co_return co_await (send() && receive_frames(server_->reader, data));
  };
  auto [sent, seen] = run(io_, body());
  EXPECT_TRUE(sent.ok()) << sent.to_string();
  want.push_back("complete");
  want.push_back("end");
  EXPECT_EQ(seen, want);
  EXPECT_TRUE(data == expected);
}

TEST_P(ChannelWritingBehind, AWriteBehindThatFailsFailsALaterCallAndBreaksTheWriter) {
  server_.reset();  // the peer goes away: writes soon fail
  auto body = [&]() -> asio::awaitable<std::tuple<Status, int, Status>> {
    // One batch per call, so each call only starts its write.
    std::vector<std::uint8_t> block(kDefaultBatchSize / 2);
    Status failed;
    int calls = 0;
    while (calls < 1000 && failed.ok()) {
      failed = co_await client_->writer.send_data(block, Write::kBehind);
      ++calls;
    }
    const Frame bye{Frame::Bye{}};
    Status after = co_await client_->writer.send_frame(bye);
    co_return std::tuple{failed, calls, after};
  };
  auto [failed, calls, after] = run(io_, body());
  EXPECT_FALSE(failed.ok());
  // The first call only starts its write: its failure shows at a later one.
  EXPECT_GT(calls, 1);
  EXPECT_EQ(after.to_string(), "connection broken by an earlier failed send");
}

TEST_P(ChannelWritingBehind, DroppingTheWriterDuringAWriteBehindEndsThePeersStreamAfterIt) {
  std::vector<std::uint8_t> block(4 * 1024 * 1024);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 11);
  std::vector<std::uint8_t> data;
  auto send_and_drop = [&]() -> asio::awaitable<Status> {
    Status sent = co_await client_->writer.send_data(block, Write::kBehind);
    // The last batch is still being written: the write holds its own bytes and socket, and
    // shuts the direction down once it ends.
    client_.reset();
    co_return sent;
  };
  auto body = [&]() -> asio::awaitable<std::tuple<Status, std::vector<std::string>>> {
    co_return co_await (send_and_drop() && receive_frames(server_->reader, data));
  };
  auto [sent, seen] = run(io_, body());
  EXPECT_TRUE(sent.ok()) << sent.to_string();
  EXPECT_EQ(seen, std::vector<std::string>{"end"});
  EXPECT_TRUE(data == block);
}

TEST(ChannelWritingBehindFromAPool, NeverMakesAPoolThreadWaitForThePeer) {
  asio::io_context io;
  std::pair<tcp::socket, tcp::socket> sockets = connected_sockets(io);
  // Socket buffers far smaller than a batch: the socket takes a part of the first batch at
  // once, and the rest only as the peer reads.
  sockets.first.set_option(tcp::socket::send_buffer_size(16 * 1024));
  sockets.second.set_option(tcp::socket::receive_buffer_size(16 * 1024));
  asio::thread_pool pool(1);
  auto [client, server] = secure_pair(io, std::move(sockets), key_pair(1), key_pair(2));
  client.writer.write_behind_on(pool);
  std::vector<std::uint8_t> block(3 * kDefaultBatchSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 17);
  auto probe_then_receive = [&]() -> asio::awaitable<std::vector<std::string>> {
    // The first bytes arrived: the pool's one thread has started on the first batch. A job
    // queued now runs only once that one has ended, which it must without the peer reading.
    co_await server.reader.wait_readable();
    auto probe = [] { return true; };  // named: the g++ 12 co_await workaround (CMakeLists.txt)
    Result<bool> probed = co_await async::spawn_blocking(pool, probe);
    std::vector<std::string> seen = co_await receive_all(server.reader, block);
    seen.push_back(probed.ok() ? "probe ran" : probed.status().to_string());
    co_return seen;
  };
  auto body = [&]() -> asio::awaitable<std::tuple<Status, std::vector<std::string>>> {
    co_return co_await (send_behind_then_end(client.writer, block) && probe_then_receive());
  };
  auto [sent, seen] = run(io, body());
  EXPECT_TRUE(sent.ok()) << sent.to_string();
  ASSERT_GE(seen.size(), 4U);
  EXPECT_EQ(seen[seen.size() - 4], "frame complete");
  EXPECT_EQ(seen[seen.size() - 2], "data intact");
  EXPECT_EQ(seen.back(), "probe ran");
}

// Writes behind the caller to a peer that reads only when the test lets it, over socket buffers
// far smaller than a batch: a batch written behind stays under way until the peer reads. Run
// as ChannelWritingBehind is.
class ChannelToAPeerNotReading : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::pair<tcp::socket, tcp::socket> sockets = connected_sockets(io_);
    sockets.first.set_option(tcp::socket::send_buffer_size(16 * 1024));
    sockets.second.set_option(tcp::socket::receive_buffer_size(16 * 1024));
    auto [c, s] = secure_pair(io_, std::move(sockets), key_pair(1), key_pair(2));
    client_.emplace(std::move(c));
    server_.emplace(std::move(s));
    if (GetParam()) client_->writer.write_behind_on(pool_);
    block_.resize(kDefaultBatchSize / 2);
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<std::uint8_t>(i * 19);
  }
  void TearDown() override { pool_.join(); }

  asio::io_context io_;
  asio::thread_pool pool_{1};
  std::optional<SecureChannel> client_;
  std::optional<SecureChannel> server_;
  std::vector<std::uint8_t> block_;  // one batch's worth of file data
};

INSTANTIATE_TEST_SUITE_P(FromEitherThread, ChannelToAPeerNotReading, ::testing::Values(false, true),
                         writing_thread);

TEST_P(ChannelToAPeerNotReading, WaitingUntilWritableTakesNothingFromTheWriteBehind) {
  SecureWriter& w = client_->writer;
  const std::vector<std::uint8_t> expected = block_;
  ASSERT_TRUE(w.queue_data(block_).ok());
  w.seal_queued();
  std::fill(block_.begin(), block_.end(), 0xEE);  // sealed: the caller's bytes are free
  Status flushed = run(io_, w.flush(Write::kBehind));
  ASSERT_TRUE(flushed.ok()) << flushed.to_string();

  // The peer reads nothing: the batch stays under way, and so do the waits for it; one that
  // loses a race takes nothing with it.
  auto lost = async::testing::start(io_, w.wait_writable());
  auto waiting = async::testing::start(io_, w.wait_writable());
  async::testing::settle(io_);
  EXPECT_FALSE(waiting->done);
  lost->cancel_now();
  async::testing::settle(io_);
  EXPECT_TRUE(lost->aborted());

  // Once the peer reads, the wait ends and the writer goes on as if nobody had waited; with
  // nothing under way, abandoning the write behind changes nothing.
  const Frame complete{Frame::Complete{"t"}};
  auto send_rest = [&]() -> asio::awaitable<Status> {
    co_await w.wait_writable();
    w.abandon_write_behind();
    if (Status st = co_await w.send_frame(complete); !st.ok()) co_return st;
    co_return w.shutdown();
  };
  auto body = [&]() -> asio::awaitable<std::tuple<Status, std::vector<std::string>>> {
    co_return co_await (send_rest() && receive_all(server_->reader, expected));
  };
  auto [sent, seen] = run(io_, body());
  EXPECT_TRUE(waiting->done && waiting->value);
  EXPECT_TRUE(sent.ok()) << sent.to_string();
  ASSERT_GE(seen.size(), 3U);
  EXPECT_EQ(seen[seen.size() - 3], "frame complete");
  EXPECT_EQ(seen.back(), "data intact");
}

TEST_P(ChannelToAPeerNotReading, AnAbandonedWriteBehindEndsTheConnectionWithoutTheRestOfIt) {
  SecureWriter& w = client_->writer;
  Status sent = run(io_, w.send_data(block_, Write::kBehind));
  ASSERT_TRUE(sent.ok()) << sent.to_string();
  w.abandon_write_behind();
  // The peer reads now: what the socket buffers held, then the stream ends.
  std::vector<std::uint8_t> data;
  std::vector<std::string> seen = run(io_, receive_frames(server_->reader, data));
  EXPECT_EQ(seen.size(), 1U);
  EXPECT_LT(data.size(), block_.size());
  const Frame bye{Frame::Bye{}};
  EXPECT_EQ(run(io_, w.send_frame(bye)).to_string(), "connection broken by an earlier failed send");
}

// The reader may close the whole connection: a send under way to a peer that does not read
// fails at once, and the writer refuses every later one.
TEST_P(ChannelToAPeerNotReading, ClosingFromTheReaderEndsASendUnderWay) {
  auto sending = async::testing::start(io_, client_->writer.send_data(block_));
  async::testing::settle(io_);
  ASSERT_FALSE(sending->done) << "the peer reads nothing, so the send waits";
  client_->reader.close_connection();
  io_.restart();
  while (!sending->done) {
    ASSERT_NE(io_.run_one_for(std::chrono::seconds(30)), 0U) << "the send never ended";
  }
  ASSERT_TRUE(sending->value);
  EXPECT_FALSE(sending->value->ok());
  const Frame bye{Frame::Bye{}};
  EXPECT_FALSE(run(io_, client_->writer.send_frame(bye)).ok());
}

TEST_F(Channel, FileDataWhereAFrameIsDueIsAnError) {
  auto body = [&]() -> asio::awaitable<Result<std::optional<Frame>>> {
    Status sent = co_await client_->writer.send_data(bytes_of("x"));
    EXPECT_TRUE(sent.ok());
    co_return co_await server_->reader.recv_frame();
  };
  Result<std::optional<Frame>> got = run(io_, body());
  EXPECT_EQ(got.status().to_string(), "unexpected file data");
  EXPECT_EQ(got.status().kind(), ErrorKind::kInvalidData);
}

TEST_F(Channel, DroppingTheWriterEndsThePeersStream) {
  const Frame bye{Frame::Bye{}};
  auto body = [&]() -> asio::awaitable<std::string> {
    Status sent = co_await client_->writer.send_frame(bye);
    EXPECT_TRUE(sent.ok());
    { SecureWriter dropped = std::move(client_->writer); }
    std::string first = describe(co_await server_->reader.recv_message());
    co_return first + ", " + describe(co_await server_->reader.recv_message());
  };
  EXPECT_EQ(run(io_, body()), "frame bye, end");
}

// What a channel holds while open goes when its socket does: once both halves are gone,
// wherever they were moved.
TEST_F(Channel, WhatItHoldsWhileOpenGoesWithBothHalves) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  server_->hold_while_open(std::move(held));
  std::optional<SecureReader> reader(std::move(server_->reader));
  server_.reset();
  EXPECT_FALSE(watch.expired()) << "the reader still holds the socket";
  const Frame bye{Frame::Bye{}};
  ASSERT_TRUE(run(io_, client_->writer.send_frame(bye)).ok());
  EXPECT_EQ(describe(run(io_, reader->recv_message())), "frame bye") << "the socket still works";
  reader.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(Channel, AWriterRefusesToSendAfterAFailedSend) {
  server_.reset();  // the peer goes away: writes soon fail
  auto body = [&]() -> asio::awaitable<std::tuple<Status, Status>> {
    std::vector<std::uint8_t> block(MAX_PIECE);
    Status failed;
    for (int i = 0; i < 1000 && failed.ok(); ++i)
      failed = co_await client_->writer.send_data(block);
    Status after = co_await client_->writer.send_frame(Frame{Frame::Bye{}});
    co_return std::tuple{failed, after};
  };
  auto [failed, after] = run(io_, body());
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(after.to_string(), "connection broken by an earlier failed send");
}

// Bytes a correct peer never sends, written straight to the socket after a real handshake.
TEST(ChannelFromARawPeer, BrokenStreamsFailWithTheirReasons) {
  struct Case {
    const char* name;
    std::function<Bytes(MessageEncoder&)> bytes;
    const char* outcome;
  };
  const Case cases[] = {
      {"a message cut short",
       [](MessageEncoder& e) {
         EXPECT_TRUE(e.add(MessageType::FileData, bytes_of("abc")).ok());
         return Bytes(e.batch().begin(), e.batch().end() - 1);
       },
       "early eof"},
      {"one byte of a length", [](MessageEncoder&) { return Bytes{0}; }, "early eof"},
      {"a tampered message",
       [](MessageEncoder& e) {
         EXPECT_TRUE(e.add(MessageType::FileData, bytes_of("abc")).ok());
         Bytes b(e.batch().begin(), e.batch().end());
         b[3] ^= 1;
         return b;
       },
       "noise: decrypt failed"},
      {"type 3",
       [](MessageEncoder& e) {
         EXPECT_TRUE(e.add(MessageType(3), bytes_of("abc")).ok());
         return Bytes(e.batch().begin(), e.batch().end());
       },
       "unknown message type 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [a, b] = connected_sockets(io);
    RawPeer raw(std::move(a), noise::Role::kInitiator, key_pair(1));
    auto peer = [&]() -> asio::awaitable<void> {
      co_await put(raw.socket, framed(*raw.handshake.create_message1({})));
      Bytes message2 = co_await get_message(raw.socket);
      EXPECT_TRUE(raw.handshake.consume_message2(message2).ok());
      Bytes last = framed(*raw.handshake.create_message3({}));
      MessageEncoder sender(std::move(raw.handshake.split()->send));
      Bytes rest = c.bytes(sender);
      last.insert(last.end(), rest.begin(), rest.end());
      co_await put(raw.socket, last);
      raw.socket.shutdown(tcp::socket::shutdown_send);
    };
    auto ours = [&]() -> asio::awaitable<std::string> {
      Result<SecureChannel> channel =
          co_await noise_handshake(std::move(b), key_pair(2), false, ExpectedPeer::anyone());
      if (!channel.ok()) co_return channel.status().to_string();
      co_return describe(co_await channel->reader.recv_message());
    };
    auto body = [&]() -> asio::awaitable<std::string> { co_return co_await (peer() && ours()); };
    EXPECT_EQ(run(io, body()), c.outcome);
  }
}

}  // namespace
}  // namespace vq::secure
