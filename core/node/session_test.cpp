#include "core/node/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/async/test_support.h"
#include "core/node/chat.h"
#include "core/node/dial.h"
#include "core/node/new_devices.h"
#include "core/node/test_engines.h"
#include "core/platform/files.h"
#include "core/secure/noise_handshake.h"

namespace vq::node {
namespace {

using testing::TestEngine;
using testing::TestEngines;
using wire::Frame;

// One side of a chat session driven by hand: `a` holds the real session, and the test speaks
// for `b` frame by frame.
class SessionReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { connect(); }

  // b's side dials a chat session; waits until a has it.
  void connect() {
    Result<PeerConnection> raw =
        t_.run(connect_peer(b_.node, a_.address(), a_.id(), wire::ConnectionKind::kChat));
    ASSERT_TRUE(raw.ok()) << raw.status().to_string();
    raw_.emplace(std::move(*raw));
    t_.run_until([&] { return a_.online(b_.id()); });
    // One the user has exchanged with, so that what it says goes to its history file.
    save_device(*a_.node, b_.id());
  }
  // b's side drops its connection, as a network that went away would end it; waits until a
  // has no session.
  void disconnect() {
    raw_.reset();
    t_.run_until([&] { return !a_.online(b_.id()); });
  }

  void send(Frame frame) {
    Status sent = t_.run(raw_->channel.writer.send_frame(frame));
    ASSERT_TRUE(sent.ok()) << sent.to_string();
  }
  void send_msg(std::string mid, std::string text) {
    send(Frame{Frame::Msg{{std::move(mid), std::move(text), 1}}});
  }
  // The next frame a's session sends us.
  Frame receive() {
    Result<std::optional<Frame>> next = t_.run(raw_->channel.reader.recv_frame());
    if (!next.ok() || !next->has_value()) throw std::runtime_error("session closed");
    return **next;
  }
  std::string history_text() {
    Result<std::string> text = platform::read_file(a_.node->chat_log.path_of(b_.id()), 1 << 20);
    return text.ok() ? *text : std::string();
  }

  TestEngines t_;
  TestEngine& a_ = t_.add("alpha");
  TestEngine& b_ = t_.add("bravo");
  std::optional<PeerConnection> raw_;
};

Frame ack(std::string mid) { return Frame{Frame::Ack{std::move(mid)}}; }

// What a client sees of the engine's events, reading them as they come.
struct ClientView {
  std::uint64_t missed = 0;
  std::size_t delivered = 0;
  bool saw_last = false;  // the entry of the message "last"
};

asio::awaitable<void> watch_events(async::Broadcast<api::Event>::Receiver events,
                                   std::shared_ptr<ClientView> view) {
  while (!view->saw_last) {
    async::Broadcast<api::Event>::Received next = co_await events.recv();
    if (std::holds_alternative<async::Closed>(next)) co_return;
    if (const auto* lag = std::get_if<async::Lagged>(&next)) view->missed += lag->missed;
    const auto* event = std::get_if<api::Event>(&next);
    if (event == nullptr) continue;
    if (std::holds_alternative<api::Event::Delivered>(event->value)) ++view->delivered;
    if (const auto* entry = std::get_if<api::Event::Entry>(&event->value)) {
      view->saw_last = view->saw_last || entry->entry.mid == "last";
    }
  }
}

TEST_F(SessionReaderTest, AcknowledgesEveryMessageAndRecordsEachOnce) {
  send_msg("m1", std::string(kMaxMessageBytes, 'x'));
  send_msg("m1", "again");
  send_msg("m2", "second");
  EXPECT_EQ(receive(), ack("m1"));
  EXPECT_EQ(receive(), ack("m1"));
  EXPECT_EQ(receive(), ack("m2"));
  std::vector<storage::ChatEntry> history = a_.node->chat_log.load(b_.id(), 10);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].mid, "m1");
  EXPECT_EQ(history[0].text, std::string(kMaxMessageBytes, 'x'));
  EXPECT_EQ(history[1].mid, "m2");
}

TEST_F(SessionReaderTest, AMessageSentAgainAfterTheReceiverRestartedIsRecordedOnce) {
  send_msg("m1", "first");
  EXPECT_EQ(receive(), ack("m1"));
  // The acknowledgement is lost on the way, and the receiving engine starts anew: the sender
  // sends m1 again on its next session.
  disconnect();
  t_.shut_down(a_);
  t_.restart(a_);
  connect();
  send_msg("m1", "first");
  send_msg("m2", "second");
  EXPECT_EQ(receive(), ack("m1")) << "acknowledged again";
  EXPECT_EQ(receive(), ack("m2"));
  std::vector<storage::ChatEntry> history = a_.node->chat_log.load(b_.id(), 10);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].mid, "m1");
  EXPECT_EQ(history[1].mid, "m2");
}

TEST_F(SessionReaderTest, DropsFramesBeyondTheLimits) {
  send_msg("long", std::string(kMaxMessageBytes + 1, 'x'));
  send_msg(std::string(kMaxMessageIdBytes + 1, 'm'), "hi");
  send(Frame{Frame::Everyone{{std::string(kMaxMessageIdBytes + 1, 'e'), "hi", 1}}});
  // An acknowledgement names an id that goes into the history file: a peer must not be able
  // to write lines of any length there.
  send(ack(std::string(kMaxMessageIdBytes + 1, 'a')));
  send(ack(std::string(kMaxMessageIdBytes, 'a')));
  send_msg("last", "hi");
  // Frames are handled in order: the answer to the last one comes after all the others.
  EXPECT_EQ(receive(), ack("last"));

  std::vector<storage::ChatEntry> history = a_.node->chat_log.load(b_.id(), 10);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].mid, "last");
  EXPECT_TRUE(a_.node->chat_log.load("everyone", 10).empty());
  std::string text = history_text();
  EXPECT_NE(text.find(std::string(kMaxMessageIdBytes, 'a')), std::string::npos);
  EXPECT_EQ(text.find(std::string(kMaxMessageIdBytes + 1, 'a')), std::string::npos);
  auto delivered = a_.events_of<api::Event::Delivered>();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].mid, std::string(kMaxMessageIdBytes, 'a'));
}

TEST_F(SessionReaderTest, ForgetsTheOldestOfTooManyMessageIds) {
  for (std::size_t i = 0; i <= kRecentMessageIds; ++i) send_msg("id" + std::to_string(i), "x");
  send_msg("id0", "x");  // 513 ids later: forgotten, so recorded again
  send_msg("id2", "x");  // still among the last 512
  for (std::size_t i = 0; i < kRecentMessageIds + 3; ++i) receive();
  EXPECT_EQ(a_.node->chat_log.load(b_.id(), 1000).size(), kRecentMessageIds + 2);
}

// Thousands of frames in one write: other tasks run while they are read, so a client misses
// no event, and what goes beyond the session's budget is dropped.
TEST_F(SessionReaderTest, AFloodInOneWriteStarvesNoClientAndIsCutToItsBudget) {
  auto view = std::make_shared<ClientView>();
  auto watching = async::testing::start(t_.io(), watch_events(a_.node->events.subscribe(), view));
  const auto flood_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(raw_->channel.writer.queue_frame(ack("a" + std::to_string(i))).ok());
  }
  send_msg("last", "after the flood");  // flushes the acks before it
  EXPECT_EQ(receive(), ack("last"));
  // The budget refills while the flood is read, which takes longer on a loaded machine: the
  // bound is the burst and what the refill can have added meanwhile, far below the 3000 sent.
  const std::chrono::duration<double> reading = std::chrono::steady_clock::now() - flood_start;
  t_.run_until([&] { return watching->done; });
  EXPECT_EQ(view->missed, 0U);
  EXPECT_GT(view->delivered, 0U);
  const FrameRate& rate = a_.node->options.tuning.ack_rate;
  EXPECT_LE(static_cast<double>(view->delivered),
            rate.burst + rate.per_second * reading.count() + 1);
}

// A message whose session ended before its acknowledgement is sent again, before anything
// else, on every later session until the device acknowledges it; then never again.
TEST_F(SessionReaderTest, AMessageLeftUnacknowledgedIsSentAgainUntilAcknowledged) {
  Result<storage::ChatEntry> first = t_.run(send_message(a_.node, b_.id(), "first"));
  ASSERT_TRUE(first.ok()) << first.status().to_string();
  Frame first_msg{Frame::Msg{{first->mid, "first", first->ts}}};
  EXPECT_EQ(receive(), first_msg);
  disconnect();

  connect();
  EXPECT_EQ(receive(), first_msg);
  Result<storage::ChatEntry> second = t_.run(send_message(a_.node, b_.id(), "second"));
  ASSERT_TRUE(second.ok()) << second.status().to_string();
  Frame second_msg{Frame::Msg{{second->mid, "second", second->ts}}};
  EXPECT_EQ(receive(), second_msg);
  send(ack(second->mid));
  t_.run_until([&] { return !a_.events_of<api::Event::Delivered>().empty(); });
  disconnect();

  connect();
  EXPECT_EQ(receive(), first_msg) << "the one still unacknowledged, alone";
  send(ack(first->mid));
  send_msg("probe", "hi");
  EXPECT_EQ(receive(), ack("probe"));
  disconnect();

  connect();
  send_msg("probe2", "hi");
  EXPECT_EQ(receive(), ack("probe2")) << "nothing is sent again once acknowledged";
}

TEST_F(SessionReaderTest, ByeTakesTheDeviceOfflineAtOnce) {
  send(Frame{Frame::Bye{}});
  t_.run_until([&] { return !a_.online(b_.id()); });
  EXPECT_GT(a_.node->store.lock()->state.peers_seen.at(b_.id()).last_seen, 0);
}

TEST_F(SessionReaderTest, AReplacedConnectionIsToldAndClosed) {
  Result<PeerConnection> newer =
      t_.run(connect_peer(b_.node, a_.address(), a_.id(), wire::ConnectionKind::kChat));
  ASSERT_TRUE(newer.ok()) << newer.status().to_string();
  EXPECT_EQ(receive(), Frame{Frame::Bye{}});
  Result<std::optional<Frame>> after = t_.run(raw_->channel.reader.recv_frame());
  EXPECT_TRUE(after.ok() && !after->has_value()) << "the replaced connection ends";
  EXPECT_TRUE(a_.online(b_.id()));
}

TEST(DuplicateSessions, BothKeepTheConnectionOfTheDialerWhoseIdSortsFirst) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  // Both dial at once; each side sees both connections, in some order.
  auto from_a = async::testing::start(t.io(), connect_session(a.node, b.address(), b.id()));
  auto from_b = async::testing::start(t.io(), connect_session(b.node, a.address(), a.id()));
  t.run_until([&] { return from_a->done && from_b->done; });
  t.run_until([&] { return a.online(b.id()) && b.online(a.id()); });
  std::string first = std::min(a.id(), b.id());
  EXPECT_EQ(a.node->sessions.table.lock()->at(b.id()).dialer_id, first);
  EXPECT_EQ(b.node->sessions.table.lock()->at(a.id()).dialer_id, first);
}

TEST(SessionStart, ANodeShutDownDuringAGreetingStartsNoSession) {
  TestEngines t;
  TestEngine& a = t.add("alpha");
  TestEngine& b = t.add("bravo");
  // b is through the handshake; a's side of the greeting waits for b's hello.
  asio::ip::tcp::socket socket(t.io());
  socket.connect(a.address());
  Result<secure::SecureChannel> channel =
      t.run(secure::noise_handshake(std::move(socket), b.node->keys, /*initiator=*/true,
                                    secure::ExpectedPeer::device(a.id()), std::chrono::seconds(5)));
  ASSERT_TRUE(channel.ok()) << channel.status().to_string();

  t.shut_down(a);
  Frame hello{Frame::Hello{make_hello(*b.node, wire::ConnectionKind::kChat)}};
  ASSERT_TRUE(t.run(channel->writer.send_frame(hello)).ok());
  // Whatever a still answers, it then closes the connection instead of keeping a session.
  for (;;) {
    Result<std::optional<Frame>> next = t.run(channel->reader.recv_frame());
    if (!next.ok() || !next->has_value()) break;
  }
  EXPECT_FALSE(a.online(b.id()));
}

}  // namespace
}  // namespace vq::node
