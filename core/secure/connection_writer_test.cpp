#include "core/secure/connection_writer.h"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <string>
#include <vector>

#include "core/secure/test_peers.h"

namespace vq::secure {
namespace {

using namespace testing;
using wire::Frame;

Frame msg(std::string mid) { return Frame{Frame::Msg{{std::move(mid), "hi", 1}}}; }

// A chat session's sending half run by connection_writer, and the peer's reader.
class Writer : public ::testing::Test {
 protected:
  Writer() {
    auto [ours, theirs] = secure_pair(io_, connected_sockets(io_), key_pair(1), key_pair(2));
    auto [tx, rx] = FrameQueue::create();
    tx_ = std::move(tx);
    asio::co_spawn(io_,
                   connection_writer(std::move(ours.writer), std::move(rx), std::chrono::hours(1)),
                   asio::detached);
    peer_.emplace(std::move(theirs));
  }

  // Everything the peer receives until the end of its stream: "msg a", ..., then "end".
  std::vector<std::string> peer_receives() {
    auto body = [&]() -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> seen;
      for (;;) {
        Result<std::optional<Frame>> f = co_await peer_->reader.recv_frame();
        if (!f.ok()) {
          seen.push_back(f.status().to_string());
          break;
        }
        if (!f->has_value()) {
          seen.push_back("end");
          break;
        }
        const Frame& frame = **f;
        const auto* m = std::get_if<Frame::Msg>(&frame.value);
        seen.push_back(std::string(wire::frame_tag(frame)) + (m ? " " + m->mid : ""));
      }
      co_return seen;
    };
    return run(io_, body());
  }

  asio::io_context io_;
  FrameQueue::Sender tx_;
  std::optional<SecureChannel> peer_;
};

TEST_F(Writer, SendsInQueueOrderAndStopsWhenTheQueueCloses) {
  EXPECT_TRUE(tx_.send(msg("a")));
  EXPECT_TRUE(tx_.send(msg("b")));
  EXPECT_TRUE(tx_.send(msg("c")));
  tx_ = FrameQueue::Sender();  // the last sender goes; what is queued is still sent
  EXPECT_EQ(peer_receives(), (std::vector<std::string>{"msg a", "msg b", "msg c", "end"}));
}

TEST_F(Writer, StopsAtOnceWhenAnEmptyQueueCloses) {
  tx_ = FrameQueue::Sender();
  EXPECT_EQ(peer_receives(), std::vector<std::string>{"end"});
}

TEST_F(Writer, ByeIsTheLastFrameSent) {
  FrameQueue::Sender other = tx_;
  EXPECT_TRUE(tx_.send(msg("a")));
  EXPECT_TRUE(tx_.send(Frame{Frame::Bye{}}));
  EXPECT_TRUE(tx_.send(msg("never")));
  EXPECT_EQ(peer_receives(), (std::vector<std::string>{"msg a", "bye", "end"}));
  // The writer has stopped although senders remain: queuing fails from now on.
  EXPECT_FALSE(other.send(msg("late")));
}

TEST_F(Writer, AFailedSendStopsTheWriterWithNothingOfThatFrameSent) {
  EXPECT_TRUE(tx_.send(msg("a")));
  EXPECT_TRUE(tx_.send(Frame{Frame::Ack{std::string(MAX_JSON_MESSAGE, 'm')}}));
  EXPECT_TRUE(tx_.send(msg("b")));
  EXPECT_EQ(peer_receives(), (std::vector<std::string>{"msg a", "end"}));
  EXPECT_FALSE(tx_.send(msg("late")));
}

TEST(WriterStall, APeerThatStopsReadingHasItsConnectionClosed) {
  asio::io_context io;
  auto [ours, theirs] = secure_pair(io, connected_sockets(io), key_pair(1), key_pair(2));
  auto [tx, rx] = FrameQueue::create();
  // Far more than the socket buffers of both ends take: the writer's sends stall for good.
  for (int i = 0; i < 400; ++i) {
    ASSERT_TRUE(tx.send(Frame{Frame::Msg{{"m", std::string(60'000, 'x'), 1}}}));
  }
  run(io, connection_writer(std::move(ours.writer), std::move(rx), std::chrono::milliseconds(20)));
  EXPECT_FALSE(tx.send(msg("late"))) << "the queue went with the writer";
  // The peer reads what got through, then the end: the connection is closed, not left open.
  for (;;) {
    Result<std::optional<Frame>> next = run(io, theirs.reader.recv_frame());
    if (!next.ok() || !next->has_value()) break;
  }
}

}  // namespace
}  // namespace vq::secure
