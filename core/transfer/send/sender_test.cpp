#include "core/transfer/send/sender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/async/test_support.h"
#include "core/crypto/sha256.h"
#include "core/platform/test_dir.h"
#include "core/secure/test_peers.h"
#include "core/storage/ids.h"
#include "core/transfer/send/file_feed.h"

namespace vq::transfer {

void PrintTo(const TransferOutcome& o, std::ostream* os) {
  *os << "outcome " << static_cast<int>(o.kind) << " \"" << o.text << "\"";
}

namespace {

namespace fs = std::filesystem;
using secure::testing::Bytes;
using wire::Frame;
using Progress = TransferProgress;
using namespace std::chrono_literals;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return b;
}

std::string sha_hex(std::span<const std::uint8_t> bytes) {
  crypto::Sha256 sha;
  sha.update(bytes);
  return storage::to_hex_32(sha.finish());
}

// One item the receiving end read: a frame, a data piece, or the end of the stream.
struct Item {
  std::optional<Frame> frame;
  Bytes data;
  bool end = false;
  std::string error;
};

asio::awaitable<Item> next_item(secure::SecureReader& reader) {
  Result<std::optional<secure::Incoming>> got = co_await reader.recv_message();
  if (!got.ok()) co_return Item{std::nullopt, {}, false, got.status().to_string()};
  if (!got->has_value()) co_return Item{std::nullopt, {}, true, {}};
  if (auto* f = std::get_if<Frame>(&**got)) co_return Item{std::move(*f), {}, false, {}};
  auto bytes = std::get<secure::Data>(**got).bytes;
  co_return Item{std::nullopt, Bytes(bytes.begin(), bytes.end()), false, {}};
}

template <class V>
const V* as(const Item& item) {
  return item.frame ? std::get_if<V>(&item.frame->value) : nullptr;
}

// The sending side on one end of a loopback channel, a receiver written by hand on the other.
class Sender : public ::testing::Test {
 protected:
  void SetUp() override { connect(Buffers::kRoomy); }

  enum class Buffers : std::uint8_t {
    kRoomy,   // as the system sizes them: megabytes on loopback
    kNarrow,  // a few KiB each way, far short of a batch of file data: a receiver that stops
              // reading leaves the sender's first write of file data unfinished for good
  };
  // A new connection, and the fixture's limits.
  void connect(Buffers buffers) {
    std::pair<asio::ip::tcp::socket, asio::ip::tcp::socket> sockets =
        secure::testing::connected_sockets(io_);
    if (buffers == Buffers::kNarrow) {
      for (asio::ip::tcp::socket* socket : {&sockets.first, &sockets.second}) {
        socket->set_option(asio::socket_base::send_buffer_size(kNarrowBuffer));
        socket->set_option(asio::socket_base::receive_buffer_size(kNarrowBuffer));
      }
    }
    auto [s, r] = secure::testing::secure_pair(
        io_, std::move(sockets), secure::testing::key_pair(1), secure::testing::key_pair(2));
    sending_.emplace(std::move(s));
    receiving_.emplace(std::move(r));
    limits_ = SenderLimits{10s, 10s, 10s, 1s};
  }
  static constexpr int kNarrowBuffer = 16 * 1024;
  void TearDown() override { pool_.join(); }

  std::string file(const std::string& name, const Bytes& content) {
    fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    return path.native();
  }

  std::string fifo(const std::string& name) {
    fs::path path = dir_ / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path.native();
  }

  OutgoingJob job_of(std::vector<ScannedFile> files) {
    OutgoingJob job{
        "t1", "peer", "Ann", {{"top", true, (dir_ / "top").native()}}, std::move(files), {"top"},
        0,    "top",  0};
    for (const ScannedFile& f : job.files) job.total += f.size;
    return job;
  }

  // Starts sending `job`, which the fixture keeps.
  std::shared_ptr<async::testing::Started<TransferOutcome>> start(OutgoingJob job) {
    jobs_.push_back(std::move(job));
    return async::testing::start(
        io_, send_transfer(
                 std::move(sending_->reader), sending_->writer, jobs_.back(), token_,
                 [this](Progress p) { reported_.push_back(std::move(p)); }, limits_, pool_));
  }

  Item next() { return secure::testing::run(io_, next_item(receiving_->reader)); }
  void send(Frame frame) {
    Status st = secure::testing::run(io_, receiving_->writer.send_frame(frame));
    ASSERT_TRUE(st.ok()) << st.to_string();
  }
  // Sends both frames in one write, so that they reach the sender together.
  void send_together(const Frame& first, const Frame& second) {
    Status st = receiving_->writer.queue_frame(first);
    if (st.ok()) st = receiving_->writer.queue_frame(second);
    if (st.ok()) st = secure::testing::run(io_, receiving_->writer.flush());
    ASSERT_TRUE(st.ok()) << st.to_string();
  }
  // Reads what is left of the stream to its end (or its failure): the bytes of file data in it.
  std::uint64_t drain() {
    std::uint64_t data = 0;
    for (Item item = next(); !item.end && item.error.empty(); item = next()) {
      data += item.data.size();
    }
    return data;
  }
  std::uint64_t bytes_reported() const {
    std::uint64_t sum = 0;
    for (const Progress& p : reported_) {
      if (const auto* n = std::get_if<Progress::Bytes>(&p.value)) sum += n->count;
    }
    return sum;
  }
  // Runs the io_context until `done` holds; fails the test after 30 s without any work.
  void run_until(const std::function<bool()>& done) {
    io_.restart();
    while (!done()) {
      if (io_.run_one_for(30s) == 0) {
        ADD_FAILURE() << "the test stalled";
        std::abort();
      }
    }
  }
  TransferOutcome outcome(const std::shared_ptr<async::testing::Started<TransferOutcome>>& s) {
    run_until([&] { return s->done; });
    return *s->value;
  }

  asio::io_context io_;
  asio::thread_pool pool_{2};
  platform::TestDir dir_;
  std::optional<secure::SecureChannel> sending_;
  std::optional<secure::SecureChannel> receiving_;
  async::CancelToken token_;
  SenderLimits limits_;
  std::vector<Progress> reported_;
  std::deque<OutgoingJob> jobs_;
};

TEST_F(Sender, SendsWhatTheReceiverLacksAndEndsDone) {
  const Bytes a = pattern(3 * kChunkSize + 12345, 1);  // resumed at 70,000
  const Bytes b = pattern(1000, 2);                    // skipped
  const Bytes c;                                       // empty
  const Bytes d = pattern(5, 3);                       // resumed beyond its size
  OutgoingJob job = job_of({{"top/a", file("a", a), a.size()},
                            {"top/b", file("b", b), b.size()},
                            {"top/c", file("c", c), 0},
                            {"top/d", file("d", d), d.size()}});
  auto sending = start(job);

  Item offer = next();
  ASSERT_NE(as<Frame::Offer>(offer), nullptr);
  EXPECT_EQ(static_cast<const wire::Offer&>(*as<Frame::Offer>(offer)), offer_of(job));
  send(Frame{Frame::Accept{"t1", {{0, 1}, {0, 70'000}, {3, 99}, {9, 4}}, {1, 1, 7}}});

  // Per file: begin, the data, done; an ok for the first as soon as it is done.
  std::map<std::uint32_t, Bytes> received;
  std::map<std::uint32_t, std::uint64_t> offsets;
  std::map<std::uint32_t, std::string> digests;
  std::optional<std::uint32_t> current;
  for (;;) {
    Item item = next();
    ASSERT_TRUE(item.error.empty()) << item.error;
    ASSERT_FALSE(item.end);
    if (const auto* begin = as<Frame::Begin>(item)) {
      current = begin->idx;
      offsets[begin->idx] = begin->offset;
      received[begin->idx];
    } else if (item.frame == std::nullopt) {
      ASSERT_TRUE(current.has_value());
      EXPECT_LE(item.data.size(), secure::MAX_PIECE);
      received[*current].insert(received[*current].end(), item.data.begin(), item.data.end());
    } else if (const auto* done = as<Frame::Done>(item)) {
      digests[done->idx] = done->sha256;
      if (done->idx == 0) send(Frame{Frame::Ok{"t1", 0}});
      if (done->idx == 3) break;
    } else {
      FAIL() << "unexpected " << wire::frame_tag(*item.frame);
    }
  }
  EXPECT_EQ(offsets, (std::map<std::uint32_t, std::uint64_t>{{0, 70'000}, {2, 0}, {3, 5}}));
  EXPECT_EQ(received[0], Bytes(a.begin() + 70'000, a.end()));
  EXPECT_TRUE(received[2].empty());
  EXPECT_TRUE(received[3].empty());
  EXPECT_EQ(digests[0], sha_hex(a));
  EXPECT_EQ(digests[2], sha_hex(c));
  EXPECT_EQ(digests[3], sha_hex(d));

  send(Frame{Frame::Ok{"t1", 2}});
  send(Frame{Frame::Ok{"t1", 2}});  // a repeat counts once
  send(Frame{Frame::Ok{"t1", 3}});
  Item complete = next();
  ASSERT_NE(as<Frame::Complete>(complete), nullptr);
  EXPECT_TRUE(next().end);
  EXPECT_EQ(outcome(sending), TransferOutcome::done());

  std::uint64_t bytes = 0;
  std::vector<Progress> others;
  for (const Progress& p : reported_) {
    if (auto* n = std::get_if<Progress::Bytes>(&p.value)) {
      bytes += n->count;
    } else {
      others.push_back(p);
    }
  }
  EXPECT_EQ(bytes, a.size() - 70'000);
  EXPECT_EQ(others, (std::vector<Progress>{
                        {Progress::State{api::TransferState::kWaiting}},
                        {Progress::Start{1, 70'000 + 1000 + 5}},
                        {Progress::State{api::TransferState::kActive}},
                        {Progress::CurrentFile{"top/a"}},
                        {Progress::CurrentFile{"top/c"}},
                        {Progress::CurrentFile{"top/d"}},
                        {Progress::FileDone{}},
                        {Progress::FileDone{}},
                        {Progress::FileDone{}},
                    }));
}

TEST_F(Sender, CutsAChunkIntoWholePieces) {
  const Bytes a = pattern(kChunkSize, 4);
  auto sending = start(job_of({{"top/a", file("a", a), a.size()}}));
  next();
  send(Frame{Frame::Accept{"t1", {}, {}}});
  ASSERT_NE(as<Frame::Begin>(next()), nullptr);
  std::vector<std::size_t> sizes;
  for (Item item = next(); !item.frame; item = next()) sizes.push_back(item.data.size());
  std::vector<std::size_t> expected(kChunkSize / secure::MAX_PIECE, secure::MAX_PIECE);
  expected.push_back(kChunkSize % secure::MAX_PIECE);
  EXPECT_EQ(sizes, expected);
  send(Frame{Frame::Ok{"t1", 0}});
  EXPECT_EQ(outcome(sending), TransferOutcome::done());
}

TEST_F(Sender, AnswersToTheOffer) {
  const struct {
    std::optional<Frame> answer;  // none: the receiver closes the connection
    TransferOutcome outcome;
  } cases[] = {
      {Frame{Frame::Reject{{"t1", std::nullopt}}}, TransferOutcome::rejected("declined")},
      {Frame{Frame::Reject{{"t1", "not enough room"}}},
       TransferOutcome::rejected("not enough room")},
      {Frame{Frame::Cancel{{"t1", std::nullopt}}},
       TransferOutcome::canceled("canceled by receiver")},
      {Frame{Frame::Error{"bad-offer", "too many files"}},
       TransferOutcome::failed("too many files")},
      {Frame{Frame::Bye{}}, TransferOutcome::failed("unexpected reply to offer")},
      {Frame{Frame::Ok{"t1", 0}}, TransferOutcome::failed("unexpected reply to offer")},
      {std::nullopt, TransferOutcome::interrupted("connection closed")},
  };
  for (const auto& c : cases) {
    SetUp();
    auto sending = start(job_of({}));
    ASSERT_NE(as<Frame::Offer>(next()), nullptr);
    if (c.answer) {
      send(*c.answer);
    } else {
      receiving_.reset();
    }
    EXPECT_EQ(outcome(sending), c.outcome);
  }
}

// A frame of the receiver that ends the transfer ends it at once, with its own outcome, when
// the receiver then never reads again: whether the sender takes the frame as it queues data, or
// while it waits for a write that the receiver will never take. The write under way is given
// up with the connection: the receiver's stream ends without the rest of the file.
TEST_F(Sender, FramesDuringTheStreamEndIt) {
  const Bytes a = pattern(3 * kChunkSize, 5);
  const struct {
    Frame frame;
    TransferOutcome outcome;
  } cases[] = {
      {Frame{Frame::Accept{"t1", {}, {}}},
       TransferOutcome::failed("unexpected frame from receiver")},
      {Frame{Frame::Cancel{{"t1", std::nullopt}}},
       TransferOutcome::canceled("canceled by receiver")},
      {Frame{Frame::Error{"protocol", "checksum mismatch for top/a"}},
       TransferOutcome::failed("checksum mismatch for top/a")},
  };
  enum class When : std::uint8_t { kWithTheAccept, kWhileAWriteStalls };
  for (When when : {When::kWithTheAccept, When::kWhileAWriteStalls}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(wire::frame_tag(c.frame)) +
                   (when == When::kWithTheAccept ? " with the accept" : " while a write stalls"));
      connect(Buffers::kNarrow);
      reported_.clear();
      auto sending = start(job_of({{"top/a", file("a", a), a.size()}}));
      ASSERT_NE(as<Frame::Offer>(next()), nullptr);
      const Frame accept{Frame::Accept{"t1", {}, {}}};
      if (when == When::kWithTheAccept) {
        send_together(accept, c.frame);
      } else {
        send(accept);
        ASSERT_NE(as<Frame::Begin>(next()), nullptr);
        // Data of the second batch queued: the sender now waits for the first batch, which
        // does not fit the socket buffers and which the receiver no longer takes.
        run_until([&] { return bytes_reported() > kChunkSize; });
        send(c.frame);
      }
      EXPECT_EQ(outcome(sending), c.outcome);
      sending_.reset();  // the caller lets go of the connection
      EXPECT_LT(drain(), kChunkSize);
    }
  }
}

TEST_F(Sender, FilesThatCannotBeReadAsRecordedFail) {
  const Bytes a = pattern(100, 6);
  std::string shrunk = file("shrunk", pattern(10, 7));
  const struct {
    ScannedFile bad;
    std::string text;
  } cases[] = {
      {{"top/shrunk", shrunk, 11}, "file changed while sending: top/shrunk"},
      {{"top/gone", (dir_ / "gone").native(), 1},
       "cannot read top/gone: could not open " + (dir_ / "gone").native() +
           ": No such file or directory"},
      // A file that became a FIFO would hold a pool thread until something wrote to it.
      {{"top/pipe", fifo("pipe"), 1},
       "cannot read top/pipe: could not open " + (dir_ / "pipe").native() + ": not a regular file"},
  };
  for (const auto& c : cases) {
    SetUp();
    reported_.clear();
    auto sending = start(job_of({{"top/a", file("a", a), a.size()}, c.bad}));
    next();
    send(Frame{Frame::Accept{"t1", {}, {}}});
    EXPECT_EQ(outcome(sending), TransferOutcome::failed(c.text));
    EXPECT_EQ(reported_.back(), (Progress{Progress::CurrentFile{c.bad.rel}}));
  }
}

TEST_F(Sender, CancelTellsTheReceiverWhileWaitingForAnAnswer) {
  auto sending = start(job_of({}));
  ASSERT_NE(as<Frame::Offer>(next()), nullptr);
  token_.cancel();
  Item cancel = next();
  ASSERT_NE(as<Frame::Cancel>(cancel), nullptr);
  EXPECT_EQ(as<Frame::Cancel>(cancel)->reason, "canceled by sender");
  EXPECT_TRUE(next().end);
  EXPECT_EQ(outcome(sending), TransferOutcome::canceled("canceled"));
}

TEST_F(Sender, CancelReachesAWriteTheReceiverDoesNotTake) {
  const Bytes big = pattern(16 * kChunkSize, 8);
  auto sending = start(job_of({{"top/big", file("big", big), big.size()}}));
  next();
  send(Frame{Frame::Accept{"t1", {}, {}}});
  // The receiver reads no more; the socket buffers fill and a write waits.
  run_until([&] { return reported_.size() >= 4; });
  token_.cancel();
  EXPECT_EQ(outcome(sending), TransferOutcome::canceled("canceled"));
}

TEST_F(Sender, ASilentReceiverEndsTheTransfer) {
  limits_.offer_reply = 20ms;
  auto sending = start(job_of({}));
  EXPECT_EQ(outcome(sending), TransferOutcome::interrupted("the other side stopped responding"));

  SetUp();
  limits_.write_stall = 20ms;
  const Bytes big = pattern(16 * kChunkSize, 9);
  sending = start(job_of({{"top/big", file("big", big), big.size()}}));
  next();
  send(Frame{Frame::Accept{"t1", {}, {}}});
  EXPECT_EQ(outcome(sending), TransferOutcome::interrupted("the other side stopped responding"));

  SetUp();
  limits_.ok_wait = 20ms;
  sending = start(job_of({{"top/a", file("a", pattern(3, 1)), 3}}));
  next();
  send(Frame{Frame::Accept{"t1", {}, {}}});
  EXPECT_EQ(outcome(sending), TransferOutcome::interrupted("the other side stopped responding"));
}

// Writes `count` oks for a file never offered, a batch at a time; `written` once all are.
asio::awaitable<void> flood_oks(secure::SecureWriter& writer, std::size_t count, bool& written) {
  for (std::size_t sent = 0; sent < count;) {
    for (std::size_t i = 0; i < 4096 && sent < count; ++i, ++sent) {
      if (!writer.queue_frame(Frame{Frame::Ok{"t1", 999}}).ok()) co_return;
    }
    if (!(co_await writer.flush()).ok()) co_return;
  }
  written = true;
}

// A receiver that floods us while the run takes none of its frames (here: while the offer's
// write stalls) is not read ahead of the run without end: its frames wait in the socket
// buffers, far short of all of them.
TEST_F(Sender, AFloodWhileOurWritesStallWaitsInTheReceiversBuffers) {
  connect(Buffers::kNarrow);
  limits_.write_stall = 3s;
  // An offer of some 256 KB, far more than the socket buffers hold; the receiver never reads.
  std::vector<ScannedFile> files;
  for (int i = 0; i < 64; ++i) {
    files.push_back({"top/" + std::string(4000, 'n') + std::to_string(i), file("f", {}), 0});
  }
  auto sending = start(job_of(std::move(files)));
  bool written = false;
  // Some 12 MB of frames: more than the socket buffers of both ends hold.
  auto flooding = async::testing::start(io_, flood_oks(receiving_->writer, 200'000, written));
  EXPECT_EQ(outcome(sending), TransferOutcome::interrupted("the other side stopped responding"));
  EXPECT_FALSE(written);
}

}  // namespace
}  // namespace vq::transfer
