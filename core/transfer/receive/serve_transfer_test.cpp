#include "core/transfer/receive/serve_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/async/test_support.h"
#include "core/node/test_engines.h"
#include "core/platform/files.h"
#include "core/secure/test_peers.h"
#include "core/storage/filenames.h"
#include "core/storage/ids.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/receive/receive_test_support.h"
#include "core/transfer/receive/receive_transfer.h"
#include "core/transfer/test_senders.h"
#include "core/transfer/test_transfers.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::dial_transfer;
using testing::many_empty_files;
using testing::pattern;
using testing::quiet_sender;
using testing::QuietSender;
using testing::resume_offset;
using testing::sha256_hex;
using testing::span_of;
using wire::Frame;
using State = api::TransferState;

const crypto::KeyPair& mallory_keys() {
  static const crypto::KeyPair keys = secure::testing::key_pair(9);
  return keys;
}
const std::string& mallory() {
  static const std::string id = storage::device_id_from_key(mallory_keys().public_key);
  return id;
}

// A TCP connection to `at` from the loopback address `from`, nothing sent.
asio::ip::tcp::socket connect_from(asio::io_context& io, asio::ip::tcp::endpoint at,
                                   const std::string& from) {
  asio::ip::tcp::socket socket(io, asio::ip::tcp::v4());
  socket.bind({asio::ip::make_address(from), 0});
  socket.connect(at);
  return socket;
}

// Offers `offer`, then sends `bodies` (by file index) as the accept asks, when it accepts;
// returns everything the receiver said until it closed.
// With `cut_after`, the data stops after that many bytes: the sending direction ends there,
// or, with `hold`, stays open and quiet. With `sent`, that flag is set once the offer is
// written.
asio::awaitable<std::vector<Frame>> offer_files(asio::ip::tcp::endpoint at, wire::Offer offer,
                                                std::vector<std::string> bodies,
                                                std::size_t cut_after = SIZE_MAX, bool hold = false,
                                                bool* sent = nullptr) {
  std::optional<secure::SecureChannel> ch = co_await dial_transfer(at, "127.0.0.1", mallory_keys());
  if (!ch) co_return std::vector<Frame>{};
  Frame offered{Frame::Offer{offer}};
  co_await ch->writer.send_frame(offered);
  if (sent != nullptr) *sent = true;
  Result<std::optional<Frame>> answer = co_await ch->reader.recv_frame();
  if (!answer.ok() || !*answer) co_return std::vector<Frame>{};
  std::vector<Frame> said{**answer};
  const auto* accept = std::get_if<Frame::Accept>(&(*answer)->value);
  if (accept != nullptr && accept->skip.size() == offer.files.size()) {
    // Nothing to send: the transfer ends at once, as a sender ends it.
    Frame complete{Frame::Complete{offer.tid}};
    co_await ch->writer.send_frame(complete);
    static_cast<void>(ch->writer.shutdown());
  } else if (accept != nullptr) {
    std::size_t sent = 0;
    for (std::uint32_t idx = 0; idx < bodies.size(); ++idx) {
      if (std::find(accept->skip.begin(), accept->skip.end(), idx) != accept->skip.end()) continue;
      std::uint64_t offset = resume_offset(*accept, idx);
      Frame begin{Frame::Begin{offer.tid, idx, offset}};
      co_await ch->writer.send_frame(begin);
      std::string rest = bodies[idx].substr(offset);
      if (sent + rest.size() > cut_after) {
        // The connection breaks in the middle of this file.
        std::string part = rest.substr(0, cut_after - sent);
        co_await ch->writer.send_data(span_of(part));
        // The sending direction ends; the answers are still read, since closing with them
        // unread would reset the connection and drop what is in flight.
        if (!hold) static_cast<void>(ch->writer.shutdown());
        break;
      }
      sent += rest.size();
      co_await ch->writer.send_data(span_of(rest));
      Frame done{Frame::Done{offer.tid, idx, sha256_hex(bodies[idx])}};
      co_await ch->writer.send_frame(done);
    }
  }
  std::vector<Frame> rest = co_await testing::frames_until_end(ch->reader);
  said.insert(said.end(), rest.begin(), rest.end());
  co_return said;
}

// Sends `text` from byte `from` to byte `to` as pieces of a frame's JSON text; the last piece
// ends the frame when `to` is its end. A failure to send is left to the caller to notice.
asio::awaitable<void> send_json_pieces(secure::SecureWriter& writer, const std::string& text,
                                       std::size_t from, std::size_t to) {
  while (from < to) {
    std::size_t n = std::min(to - from, secure::MAX_PIECE);
    secure::MessageType type =
        from + n == text.size() ? secure::MessageType::JsonLast : secure::MessageType::JsonMore;
    std::span<const std::uint8_t> piece = span_of(text).subspan(from, n);
    static_cast<void>(co_await writer.write_transport_message(type, piece));
    from += n;
  }
}

// A transfer connection from `from` that has sent the first `bytes` of the offer `text` (a
// frame's JSON text) and holds the rest back. With `keys`, it holds those instead of
// Mallory's.
asio::awaitable<std::optional<secure::SecureChannel>> start_offer(
    asio::ip::tcp::endpoint at, std::string text, std::size_t bytes, std::string from,
    const crypto::KeyPair* keys = nullptr) {
  const crypto::KeyPair& holding = keys != nullptr ? *keys : mallory_keys();
  std::optional<secure::SecureChannel> ch = co_await dial_transfer(at, std::move(from), holding);
  if (ch) co_await send_json_pieces(ch->writer, text, 0, bytes);
  co_return ch;
}

// start_offer, then waits until the receiver closes the connection.
asio::awaitable<void> hold_offer_back(asio::ip::tcp::endpoint at, std::string text,
                                      std::size_t bytes, std::string from,
                                      const crypto::KeyPair* keys) {
  std::optional<secure::SecureChannel> ch =
      co_await start_offer(at, std::move(text), bytes, std::move(from), keys);
  if (ch) static_cast<void>(co_await ch->reader.recv_frame());
}

// Sends the rest of the offer `text` after its first `bytes` and returns the answer; none
// when the receiver closed the connection instead.
asio::awaitable<std::optional<Frame>> finish_offer(secure::SecureChannel& ch, std::string text,
                                                   std::size_t bytes) {
  co_await send_json_pieces(ch.writer, text, bytes, text.size());
  Result<std::optional<Frame>> answer = co_await ch.reader.recv_frame();
  if (!answer.ok()) co_return std::nullopt;
  co_return *answer;
}

std::string json_of(const wire::Offer& offer) {
  std::string text;
  wire::write_frame_json(Frame{Frame::Offer{offer}}, text);
  return text;
}

// Sends the one file of `tid`, `body`, from byte `from` on and its done over `ch`; returns what
// the receiver says until it closes.
asio::awaitable<std::vector<Frame>> finish_file(secure::SecureChannel& ch, std::string tid,
                                                std::string body, std::size_t from) {
  co_await ch.writer.send_data(span_of(body).subspan(from));
  Frame done{Frame::Done{tid, 0, sha256_hex(body)}};
  co_await ch.writer.send_frame(done);
  co_return co_await testing::frames_until_end(ch.reader);
}

class ServeTransferTest : public ::testing::Test {
 protected:
  ServeTransferTest() : engines_(testing::transfer_layer()) { use("bravo"); }

  // The engine the test talks to from now on: a new one named `name`, accepting what comes into
  // its own download folder, with its options changed by `adjust`.
  void use(const std::string& name,
           const std::function<void(node::NodeOptions&)>& adjust = nullptr) {
    engine_ = &engines_.add(name, adjust);
    auto store = node().store.lock();
    store->config.download_dir = downloads().native();
    store->config.auto_accept = true;
  }
  // Shuts the engine down and starts it again in its folder, with the settings it has now and
  // its options changed by `adjust`.
  void restart(const std::function<void(node::NodeOptions&)>& adjust = nullptr) {
    ASSERT_TRUE(storage::save_config(*node().store.lock()).ok());
    engines_.shut_down(*engine_);
    engines_.restart(*engine_, adjust);
  }

  node::Node& node() { return *engine_->node; }
  Transfers& transfers() { return *testing::transfers_of(*engine_); }
  fs::path downloads() const { return engine_->dir / "Downloads"; }
  std::vector<Frame> offer(wire::Offer offer, std::vector<std::string> bodies = {},
                           std::size_t cut_after = SIZE_MAX) {
    return engines_.run(
        offer_files(engine_->address(), std::move(offer), std::move(bodies), cut_after));
  }
  std::vector<api::TransferSnapshot> rows(const std::string& tid) const {
    std::vector<api::TransferSnapshot> found;
    for (const auto& t : engine_->events_of<api::Event::Transfer>()) {
      if (t.transfer.tid == tid) found.push_back(t.transfer);
    }
    return found;
  }
  // Waits until the row of `tid` has left the states of a running receive.
  void settle(const std::string& tid) {
    engines_.run_until([&] {
      auto r = rows(tid);
      return !r.empty() && r.back().state >= State::kInterrupted;
    });
  }
  // Offers `offer` with `body`, cut `cut` bytes in with the connection held open and quiet,
  // and waits until the receive holds those bytes.
  std::shared_ptr<async::testing::Started<std::vector<Frame>>> hold(const wire::Offer& offer,
                                                                    std::string body,
                                                                    std::size_t cut) {
    auto held = async::testing::start(
        engines_.io(), offer_files(engine_->address(), offer, {std::move(body)}, cut, true));
    engines_.run_until([&] {
      std::optional<api::TransferSnapshot> row = transfers().row(offer.tid);
      return row && row->done_bytes == cut;
    });
    return held;
  }
  // A connection from `from` holding `keys` that sends the first `bytes` of the offer `text`
  // and holds the rest back; returns once the offer budget holds those bytes for it, or the
  // engine closed it. Its task ends once the engine closes it.
  std::shared_ptr<async::testing::Started<std::monostate>> hold_back(const std::string& text,
                                                                     std::size_t bytes,
                                                                     const std::string& from,
                                                                     const crypto::KeyPair& keys) {
    const secure::FrameBudget& budget = *transfers().offer_budget();
    const std::size_t before = budget.available();
    auto held = async::testing::start(
        engines_.io(), hold_offer_back(engine_->address(), text, bytes, from, &keys));
    engines_.run_until([&] { return held->done || budget.available() == before - bytes; });
    return held;
  }
  // Sends the offer `text` from `from` holding `keys`, in as many pieces as it takes, and
  // returns the answer; none when the engine closed the connection instead.
  std::optional<Frame> offer_whole(const std::string& text, const std::string& from,
                                   const crypto::KeyPair& keys) {
    std::optional<secure::SecureChannel> ch =
        engines_.run(start_offer(engine_->address(), text, 0, from, &keys));
    EXPECT_TRUE(ch);
    return ch ? engines_.run(finish_offer(*ch, text, 0)) : std::nullopt;
  }
  // The notices about offers.
  std::vector<std::string> notices() const {
    std::vector<std::string> found;
    for (const auto& l : engine_->events_of<api::Event::Log>()) {
      if (l.message.starts_with("Rejected")) found.push_back(l.message);
    }
    return found;
  }
  std::string local(const std::string& name) const {
    return "mallory__" + storage::local_date_text() + "__" + name;
  }
  // Every file below the engine's folder, as relative paths.
  std::vector<std::string> files_written() const {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(engine_->dir.path())) {
      fs::path rel = fs::relative(e.path(), engine_->dir.path());
      if (e.is_regular_file() && *rel.begin() == "Downloads") found.push_back(rel.native());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  node::testing::TestEngines engines_;
  node::testing::TestEngine* engine_ = nullptr;
};

TEST_F(ServeTransferTest, RefusesHostileOffersAndWritesNothing) {
  auto offer_of = [](std::string tid, std::string top, std::string rel) {
    return wire::Offer{std::move(tid), {{std::move(top), true}}, {{std::move(rel), 1}}, {}, 1};
  };
  wire::Offer too_big = offer_of("t", "P", "P/a");
  too_big.files.push_back({"P/b", UINT64_MAX});
  wire::Offer file_with_files{"t", {{"P", false}}, {{"P", 0}, {"P/a", 1}}, {}, 1};
  std::string deep = "P";
  for (std::size_t i = 0; i < 2'043; ++i) deep += "/a";
  wire::Offer too_deep{"t", {{"P", true}}, {}, std::vector<std::string>(4, deep), 0};
  const std::pair<wire::Offer, std::string> cases[] = {
      {offer_of("t", "../evil", "../evil/a"), "illegal item name"},
      {offer_of("t", "/etc", "/etc/passwd"), "illegal item name"},
      {offer_of("t", "..", "../a"), "illegal item name"},
      {offer_of("t", "P", "../P/a"), "file outside offered items"},
      {offer_of("t", "P", "/etc/passwd"), "file outside offered items"},
      {offer_of("../../t", "P", "P/a"), "bad transfer id"},
      {too_big, "size overflow"},
      {file_with_files, "bad file item"},
      {too_deep, "path too deep"},
  };
  std::vector<std::string> expected_notices;
  for (const auto& [bad, message] : cases) {
    EXPECT_EQ(offer(bad), (std::vector<Frame>{Frame{Frame::Error{"bad-offer", message}}}))
        << message;
    expected_notices.push_back("Rejected a bad file offer from Mallory: " + message);
  }
  EXPECT_EQ(notices(), expected_notices);
  EXPECT_TRUE(transfers().rows().empty());
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(ServeTransferTest, KeepsClimbingPathsInsideTheReceivedFolder) {
  wire::Offer climbing{"t1",
                       {{"P", true}},
                       {{"P/../../../outside.txt", 1}, {"P\\..\\..\\x\\..\\y.txt", 1}},
                       {"P/../../../made-here", "/P/sub"},
                       2};
  std::vector<Frame> said = offer(climbing, {"1", "2"});
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0], (Frame{Frame::Accept{"t1", {}, {}}}));
  settle("t1");
  EXPECT_EQ(rows("t1").back().state, State::kDone);
  EXPECT_EQ(files_written(), (std::vector<std::string>{"Downloads/" + local("P") + "/outside.txt",
                                                       "Downloads/" + local("P") + "/x/y.txt"}));
  EXPECT_TRUE(fs::is_directory(downloads() / local("P") / "made-here"));
  EXPECT_TRUE(fs::is_directory(downloads() / local("P") / "sub"));
}

TEST_F(ServeTransferTest, WorksThroughALargeOfferOffTheEnginesThread) {
  // Both threads of the blocking pool are held, so whatever the offer needs of them waits:
  // the engine goes idle with the offer unanswered instead of working through it itself.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> holding{0};
  for (int i = 0; i < 2; ++i) {
    asio::post(engines_.blocking(), [&holding, released] {
      ++holding;
      released.wait();
    });
  }
  while (holding < 2) std::this_thread::yield();

  constexpr std::size_t kCopies = 1'000;
  wire::Offer same{"t1",
                   {{"P", true}},
                   std::vector<wire::OfferFile>(kCopies, wire::OfferFile{"P/same.txt", 0}),
                   {"P"},
                   0};
  bool sent = false;
  auto said = async::testing::start(
      engines_.io(),
      offer_files(engine_->address(), same, std::vector<std::string>(kCopies, std::string()),
                  SIZE_MAX, false, &sent));
  engines_.run_until([&] { return sent; });
  // The offer is in the engine's socket: the engine reads it and goes as far as it can.
  while (engines_.io().poll() > 0) {
  }
  EXPECT_TRUE(rows("t1").empty()) << "not even checked yet";
  EXPECT_FALSE(said->done);

  release.set_value();
  engines_.run_until([&] { return said->done; });
  ASSERT_FALSE(said->value->empty());
  EXPECT_EQ(said->value->front(), (Frame{Frame::Accept{"t1", {}, {}}}));
  settle("t1");
  EXPECT_EQ(rows("t1").back().state, State::kDone);
  std::vector<std::string> written = files_written();
  EXPECT_EQ(written.size(), kCopies);
  fs::path folder = fs::path("Downloads") / local("P");
  EXPECT_TRUE(std::binary_search(written.begin(), written.end(), folder / "same.txt"));
  EXPECT_TRUE(std::binary_search(written.begin(), written.end(), folder / "same__1000.txt"));
}

TEST_F(ServeTransferTest, RefusesATransferIdThatBelongsToAnotherTransfer) {
  for (auto [dir, peer] : {std::pair{storage::Direction::kOut, mallory()},
                           std::pair{storage::Direction::kIn, std::string("someone-else")}}) {
    TransferEntry entry;
    entry.row.tid = "dup";
    entry.row.dir = dir;
    entry.row.peer_id = peer;
    entry.row.state = State::kActive;
    transfers().insert_for_testing(std::move(entry));
    wire::Offer offer{"dup", {{"a.txt", false}}, {{"a.txt", 1}}, {}, 1};
    EXPECT_EQ(this->offer(offer, {"x"}),
              (std::vector<Frame>{Frame{Frame::Error{"bad-offer", "transfer id already in use"}}}));
    std::optional<api::TransferSnapshot> row = transfers().row("dup");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->dir, dir);
    EXPECT_EQ(row->peer_id, peer);
  }
  EXPECT_EQ(notices().back(), "Rejected a bad file offer from Mallory: transfer id already in use");
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(ServeTransferTest, LeavesARunningReceiveOfTheSameTransferAlone) {
  TransferEntry entry;
  entry.row.tid = "busy";
  entry.row.dir = storage::Direction::kIn;
  entry.row.peer_id = mallory();
  entry.row.state = State::kActive;
  async::CancelToken running = entry.cancel_token;
  transfers().insert_for_testing(std::move(entry));
  wire::Offer offer{"busy", {{"a.txt", false}}, {{"a.txt", 1}}, {}, 1};
  EXPECT_TRUE(this->offer(offer, {"x"}).empty()) << "closed without a word";
  EXPECT_TRUE(rows("busy").empty());
  EXPECT_FALSE(running.is_cancelled());
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(ServeTransferTest, TellsASecondOfferThatTheFirstWaitsForAnAnswer) {
  node().store.lock()->state.peers_seen[mallory()].files = storage::FilesPolicy::kAlwaysAsk;
  wire::Offer offer{"t1", {{"a.txt", false}}, {{"a.txt", 1}}, {}, 1};
  auto first = async::testing::start(engines_.io(), offer_files(engine_->address(), offer, {"x"}));
  engines_.run_until([&] { return !engine_->events_of<api::Event::Offer>().empty(); });

  EXPECT_EQ(this->offer(offer, {"x"}),
            (std::vector<Frame>{Frame{
                Frame::Error{"bad-offer", "this transfer is already waiting for an answer"}}}));
  EXPECT_TRUE(transfers().has_offer("t1")) << "the first still waits";
  transfers().respond_offer("t1", true);
  engines_.run_until([&] { return first->done; });
  EXPECT_EQ(first->value->front(), (Frame{Frame::Accept{"t1", {}, {}}}));
  settle("t1");
  EXPECT_EQ(rows("t1").back().state, State::kDone);
}

TEST_F(ServeTransferTest, DeclinesABlockedDeviceAndAnOfferBeyondTheFreeSpace) {
  node().store.lock()->state.peers_seen[mallory()].blocked = true;
  wire::Offer small{"t1", {{"a.txt", false}}, {{"a.txt", 1}}, {}, 1};
  EXPECT_EQ(offer(small, {"x"}), (std::vector<Frame>{Frame{Frame::Reject{{"t1", "declined"}}}}));
  EXPECT_TRUE(rows("t1").empty());

  node().store.lock()->state.peers_seen[mallory()].blocked = false;
  wire::Offer huge{"t2", {{"a.txt", false}}, {{"a.txt", 1ULL << 62}}, {}, 1ULL << 62};
  std::string reason = "not enough free disk space on the receiving device";
  EXPECT_EQ(offer(huge), (std::vector<Frame>{Frame{Frame::Reject{{"t2", reason}}}}));
  settle("t2");
  EXPECT_EQ(rows("t2").back().state, State::kRejected);
  EXPECT_EQ(rows("t2").back().error, reason);
  EXPECT_TRUE(files_written().empty());
}

TEST_F(ServeTransferTest, ResumesACutTransferOnTheNextConnection) {
  node().store.lock()->state.peers_seen[mallory()].files = storage::FilesPolicy::kAlwaysAsk;
  std::string big = pattern(300'000);
  wire::Offer offer{"t1",
                    {{"photos", true}},
                    {{"photos/a.txt", 3}, {"photos/big.bin", big.size()}},
                    {"photos"},
                    3 + big.size()};
  auto accept_when_asked = [this] {
    engines_.run_until([&] { return !engine_->events_of<api::Event::Offer>().empty(); });
    transfers().respond_offer("t1", true);
  };
  // The first attempt is asked about, then cut 100,000 bytes into the second file.
  auto first = async::testing::start(engines_.io(),
                                     offer_files(engine_->address(), offer, {"abc", big}, 100'003));
  accept_when_asked();
  engines_.run_until([&] { return first->done; });
  settle("t1");
  EXPECT_EQ(rows("t1").back().state, State::kInterrupted);
  EXPECT_EQ(rows("t1").back().error, "connection closed");

  // The second picks up where the first stopped, without asking again.
  std::vector<Frame> said = this->offer(offer, {"abc", big});
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0], (Frame{Frame::Accept{"t1", {{1, 100'000}}, {0}}}));
  settle("t1");
  std::vector<api::TransferSnapshot> seen = rows("t1");
  EXPECT_EQ(seen.back().state, State::kDone);
  EXPECT_EQ(seen.front().started_at, seen.back().started_at) << "the row was revived";
  EXPECT_EQ(engine_->events_of<api::Event::Offer>().size(), 1U);
  fs::path saved = downloads() / local("photos");
  EXPECT_TRUE(*platform::read_file(saved / "big.bin", 1 << 20) == big);
  EXPECT_EQ(*platform::read_file(saved / "a.txt", 10), "abc");
  EXPECT_FALSE(fs::exists(downloads() / ".parcelwick-partial"));

  std::vector<api::Event::Entry> entries = engine_->events_of<api::Event::Entry>();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].entry.conv, mallory());
  EXPECT_EQ(entries[0].entry.mid, "t1");
  ASSERT_TRUE(entries[0].entry.file);
  EXPECT_EQ(entries[0].entry.file->label, local("photos"));
  EXPECT_EQ(entries[0].entry.file->paths, std::vector<std::string>{saved.native()});
}

TEST_F(ServeTransferTest, ResumesUnderANewNameWhenSomethingElseTookTheStoredOne) {
  std::string big = pattern(300'000);
  wire::Offer offer{"t1",
                    {{"report.pdf", false}, {"photos", true}},
                    {{"report.pdf", big.size()}, {"photos/a.txt", 3}},
                    {"photos"},
                    big.size() + 3};
  std::vector<Frame> cut = this->offer(offer, {big, "abc"}, 100'000);
  settle("t1");
  ASSERT_EQ(rows("t1").back().state, State::kInterrupted);
  // Meanwhile another item is saved under the name the first attempt chose.
  fs::path taken = downloads() / local("report.pdf");
  ASSERT_FALSE(fs::exists(taken));
  std::ofstream(taken) << "someone else's";
  engine_->events->clear();

  std::vector<Frame> said = this->offer(offer, {big, "abc"});
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0], (Frame{Frame::Accept{"t1", {{0, 100'000}}, {}}})) << "the data is kept";
  settle("t1");
  EXPECT_EQ(rows("t1").back().state, State::kDone);
  fs::path renamed = downloads() / local("report__2.pdf");
  std::vector<std::string> saved = {renamed.native(), (downloads() / local("photos")).native()};
  for (const api::TransferSnapshot& row : rows("t1")) {
    if (row.state != State::kWaiting) {
      EXPECT_EQ(row.paths, saved) << "never another item's name";
    }
  }
  EXPECT_EQ(*platform::read_file(taken, 100), "someone else's");
  EXPECT_TRUE(*platform::read_file(renamed, 1 << 20) == big);
  std::vector<api::Event::Entry> entries = engine_->events_of<api::Event::Entry>();
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].entry.file->paths, saved);
}

TEST_F(ServeTransferTest, AnswersATransferReceivedWholeBySkippingEveryFile) {
  wire::Offer offer{"t1",
                    {{"a.txt", false}, {"photos", true}},
                    {{"a.txt", 1}, {"photos/b.txt", 2}},
                    {"photos"},
                    3};
  std::vector<Frame> first = this->offer(offer, {"a", "bb"});
  settle("t1");
  ASSERT_EQ(rows("t1").back().state, State::kDone);
  std::vector<std::string> saved = files_written();
  ASSERT_EQ(saved.size(), 2U);
  std::size_t seen_rows = rows("t1").size();

  // The sender missed the last ok and offers the transfer again: nothing is sent, nothing is
  // saved, shown or recorded again. So it stays after a restart.
  const Frame held{Frame::Accept{"t1", {}, {0, 1}}};
  EXPECT_EQ(this->offer(offer, {"a", "bb"}), std::vector<Frame>{held});
  EXPECT_EQ(files_written(), saved);
  EXPECT_EQ(rows("t1").size(), seen_rows);
  EXPECT_EQ(engine_->events_of<api::Event::Entry>().size(), 1U);
  EXPECT_TRUE(engine_->events_of<api::Event::Offer>().empty());
  restart();
  EXPECT_EQ(this->offer(offer, {"a", "bb"}), std::vector<Frame>{held});
  EXPECT_EQ(files_written(), saved);
  EXPECT_TRUE(engine_->events_of<api::Event::Entry>().empty());
}

TEST_F(ServeTransferTest, CancelStopsARunningReceiveAndDropsAnInterruptedOne) {
  std::string big = pattern(200'000);
  wire::Offer offer{"t1", {{"big.bin", false}}, {{"big.bin", big.size()}}, {}, big.size()};
  auto held = hold(offer, big, 50'000);
  transfers().cancel("t1");
  engines_.run_until([&] { return held->done; });
  EXPECT_EQ(held->value->back(), (Frame{Frame::Cancel{{"t1", "canceled by receiver"}}}));
  settle("t1");
  EXPECT_EQ(rows("t1").back().state, State::kCanceled);
  EXPECT_EQ(rows("t1").back().error, "canceled");
  EXPECT_FALSE(fs::exists(downloads() / ".parcelwick-partial"));

  engine_->events->clear();
  offer.tid = "t2";
  std::vector<Frame> cut = this->offer(offer, {big}, 50'000);
  settle("t2");
  fs::path partial = partial_folder_path(downloads(), mallory(), "t2");
  ASSERT_TRUE(fs::exists(partial / "0.part"));
  transfers().cancel("t2");
  EXPECT_FALSE(fs::exists(partial));
  engines_.run_until([&] { return rows("t2").back().state == State::kCanceled; });
  api::TransferSnapshot canceled = rows("t2").back();
  EXPECT_EQ(canceled.state, State::kCanceled);
  EXPECT_EQ(canceled.error, "connection closed") << "the interruption's text stays";
  EXPECT_EQ(canceled.bps, 0U);
  EXPECT_TRUE(transfers().row("t2"));

  std::size_t events = engine_->events->size();
  transfers().cancel("t2");
  transfers().cancel("no-such-transfer");
  node().events.publish(api::Event{api::Event::Log{"marker"}});
  engines_.run_until([&] { return engine_->events->size() > events; });
  EXPECT_EQ(engine_->events->size(), events + 1) << "only the marker: nothing else changed";
}

// A device holds at most kMaxReceivesPerDevice receives at once: one more offer is refused
// with a reason the sender can show, and a receive that ends makes room for the next.
TEST_F(ServeTransferTest, RefusesAnOfferBeyondTheTransfersUnderWayFromOneDevice) {
  std::string big = pattern(100'000);
  std::vector<std::shared_ptr<async::testing::Started<std::vector<Frame>>>> held;
  for (std::size_t i = 0; i < kMaxReceivesPerDevice; ++i) {
    wire::Offer o{
        "held" + std::to_string(i), {{"a.bin", false}}, {{"a.bin", big.size()}}, {}, big.size()};
    held.push_back(async::testing::start(
        engines_.io(), offer_files(engine_->address(), o, {big}, 1'000, /*hold=*/true)));
  }
  engines_.run_until([&] { return transfers().receives_held(mallory()) == kMaxReceivesPerDevice; });

  wire::Offer more{"more", {{"b.txt", false}}, {{"b.txt", 1}}, {}, 1};
  EXPECT_EQ(offer(more, {"x"}),
            (std::vector<Frame>{Frame{Frame::Reject{{"more", std::string(kBusyReason)}}}}));
  EXPECT_TRUE(rows("more").empty());

  transfers().cancel("held0");
  engines_.run_until([&] { return held[0]->done; });
  engines_.run_until([&] { return transfers().receives_held(mallory()) < kMaxReceivesPerDevice; });
  std::vector<Frame> said = offer(more, {"x"});
  ASSERT_FALSE(said.empty());
  EXPECT_TRUE(std::holds_alternative<Frame::Accept>(said[0].value));
  settle("more");
  EXPECT_EQ(rows("more").back().state, State::kDone);
}

// The engine's shutdown ends a running receive before it lets go of the data directory, as an
// interruption the sender resumes from later, not as a cancel.
TEST_F(ServeTransferTest, ShutdownEndsARunningReceiveFirstAsAnInterruption) {
  std::string big = pattern(200'000);
  wire::Offer offer{"t1", {{"big.bin", false}}, {{"big.bin", big.size()}}, {}, big.size()};
  auto held = hold(offer, big, 50'000);
  engines_.shut_down(*engine_);
  EXPECT_EQ(transfers().receives_held(), 0U);
  api::TransferSnapshot row = transfers().row("t1").value();
  EXPECT_EQ(row.state, State::kInterrupted);
  EXPECT_EQ(row.error, "shutting down");
  engines_.run_until([&] { return held->done; });
  ASSERT_EQ(held->value->size(), 1U) << "the accept, and no cancel after it";
  EXPECT_TRUE(std::holds_alternative<Frame::Accept>(held->value->front().value));
  Result<std::string> part =
      platform::read_file(partial_folder_path(downloads(), mallory(), "t1") / "0.part", 1 << 20);
  EXPECT_TRUE(part.ok() && *part == big.substr(0, 50'000)) << "kept for the next attempt";
}

// Offers still arriving hold one budget together, no address more than its part of it. A
// host that keeps connection after connection sending a large offer but its last piece holds
// that part and no more: a saved device's transfer still goes through, and so does a new
// device's offer in several pieces from another address.
TEST_F(ServeTransferTest, OneAddressHoldsNoMoreThanItsPartOfTheOfferBudget) {
  constexpr std::size_t kBudget = 8 * secure::MAX_PIECE;
  use("charlie", [](node::NodeOptions& o) {
    o.tuning.offer_bytes_budget = kBudget;
    o.tuning.offer_limit = 1h;
  });
  // Mallory is remembered from an earlier run: not new.
  node().store.lock()->state.peers_seen[mallory()].name = "Mallory";
  const secure::FrameBudget& budget = *transfers().offer_budget();
  const std::string large = json_of(many_empty_files("large", 2'000));
  ASSERT_GT(large.size(), 3 * secure::MAX_PIECE);
  std::vector<crypto::KeyPair> keys;
  for (std::uint8_t i = 0; i < 6; ++i) keys.push_back(secure::testing::key_pair(60 + i));
  for (std::size_t i = 0; i < 5; ++i) hold_back(large, 2 * secure::MAX_PIECE, "127.0.0.2", keys[i]);
  EXPECT_EQ(budget.held("127.0.0.2"), kBudget / kOfferBudgetParts);

  wire::Offer small{"small", {{"a.txt", false}}, {{"a.txt", 5}}, {}, 5};
  std::vector<Frame> said = offer(small, {"hello"});
  ASSERT_FALSE(said.empty()) << "closed without a word";
  EXPECT_EQ(said[0], (Frame{Frame::Accept{"small", {}, {}}}));
  settle("small");
  EXPECT_EQ(rows("small").back().state, State::kDone);

  const std::string two_pieces = json_of(many_empty_files("two", 800));
  ASSERT_GT(two_pieces.size(), secure::MAX_PIECE);
  EXPECT_EQ(offer_whole(two_pieces, "127.0.0.3", keys[5]), (Frame{Frame::Accept{"two", {}, {}}}));
}

// When the budget is short, an offer still arriving takes the room of the newest offer of the
// address that holds the most, whose connection closes; an offer in one piece takes no room,
// and gets in even from an address that holds its whole part.
TEST_F(ServeTransferTest, AShortOfferBudgetTakesTheRoomOfTheBusiestAddress) {
  constexpr std::size_t kBudget = 8 * secure::MAX_PIECE;
  use("charlie", [](node::NodeOptions& o) {
    o.tuning.offer_bytes_budget = kBudget;
    o.tuning.offer_limit = 1h;
  });
  const secure::FrameBudget& budget = *transfers().offer_budget();
  const std::string large = json_of(many_empty_files("large", 2'000));
  std::vector<crypto::KeyPair> keys;
  for (std::uint8_t i = 0; i < 6; ++i) keys.push_back(secure::testing::key_pair(70 + i));
  std::vector<std::shared_ptr<async::testing::Started<std::monostate>>> hosts;
  for (std::size_t i = 0; i < 4; ++i) {
    std::string from = "127.0.0." + std::to_string(2 + i);
    hosts.push_back(hold_back(large, 2 * secure::MAX_PIECE, from, keys[i]));
  }
  ASSERT_EQ(budget.available(), 0U);

  const std::string one_piece = json_of(many_empty_files("one", 10));
  EXPECT_EQ(offer_whole(one_piece, "127.0.0.2", keys[4]), (Frame{Frame::Accept{"one", {}, {}}}));
  const std::string two_pieces = json_of(many_empty_files("two", 800));
  EXPECT_EQ(offer_whole(two_pieces, "127.0.0.6", keys[5]), (Frame{Frame::Accept{"two", {}, {}}}));
  engines_.run_until([&] { return hosts[3]->done; });
  EXPECT_FALSE(hosts[0]->done || hosts[1]->done || hosts[2]->done);
  EXPECT_EQ(budget.available(), kBudget / kOfferBudgetParts) << "the whole offer gave it back";
}

// A caller whose offer is still arriving holds its greeting slot, as far along as a greeting
// gets: when a host's connections hold every other slot, a caller from another address takes
// the place of one that has sent nothing, and the offer arrives whole. When they have all got
// as far, it takes the place of the oldest of the address holding the most, and the offer
// that connection was sending goes with it.
TEST_F(ServeTransferTest, AnOfferStillArrivingGivesWayOnlyToConnectionsAsFarAlong) {
  struct Case {
    const char* others;
    bool welcomed;  // the others are transfer connections welcomed and silent, else bare
  };
  const Case cases[] = {{"bare connections", false}, {"welcomed connections", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.others);
    use("charlie", [](node::NodeOptions& o) {
      o.tuning.silent_caller_limit = 1h;
      o.tuning.handshake_limit = 1h;
      o.tuning.offer_limit = 1h;
      o.tuning.greeting_fair_chance = 0ms;  // judged at once: who goes is weighed here
    });
    const secure::FrameBudget& budget = *transfers().offer_budget();
    const std::size_t whole = budget.available();
    std::string text = json_of(many_empty_files("half", 1'000));
    std::optional<secure::SecureChannel> half =
        engines_.run(start_offer(engine_->address(), text, secure::MAX_PIECE, "127.0.0.2"));
    ASSERT_TRUE(half);
    engines_.run_until([&] { return budget.available() < whole; });
    std::vector<asio::ip::tcp::socket> bare;
    std::vector<secure::SecureChannel> welcomed;
    for (std::size_t n = 1; n < node::kMaxGreetings; ++n) {
      std::string from =
          "127.0.0." +
          std::to_string(2 + n % (node::kMaxGreetings / node::kMaxGreetingsPerAddress));
      if (c.welcomed) {
        std::optional<secure::SecureChannel> ch =
            engines_.run(dial_transfer(engine_->address(), from, mallory_keys()));
        ASSERT_TRUE(ch);
        welcomed.push_back(std::move(*ch));
      } else {
        bare.push_back(connect_from(engines_.io(), engine_->address(), from));
      }
      engines_.run_until([&] { return node().greetings.held() == n + 1; });
    }

    wire::Offer small{"t1", {{"a.txt", false}}, {{"a.txt", 1}}, {}, 1};
    std::vector<Frame> said = offer(small, {"x"});
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0], (Frame{Frame::Accept{"t1", {}, {}}}));
    std::optional<Frame> answer = engines_.run(finish_offer(*half, text, secure::MAX_PIECE));
    engines_.run_until([&] { return budget.available() == whole; });
    if (c.welcomed) {
      EXPECT_EQ(answer, std::nullopt);
      EXPECT_TRUE(rows("half").empty());
    } else {
      ASSERT_TRUE(answer);
      EXPECT_TRUE(std::holds_alternative<Frame::Accept>(answer->value));
    }
  }
}

// A sender that begins a file and sends nothing of it gives its receive slot up after the
// short first_data_limit, not after the idle limit of a transfer under way.
TEST_F(ServeTransferTest, ASenderQuietBeforeItsFirstDataLosesTheTransferSoon) {
  use("charlie", [](node::NodeOptions& o) {
    o.tuning.receive_first_data_limit = 100ms;
    o.tuning.receive_idle_limit = 1h;
  });
  wire::Offer offer{"t1", {{"a.bin", false}}, {{"a.bin", 10}}, {}, 10};
  QuietSender quiet = engines_.run(
      quiet_sender(engine_->address(), offer, pattern(10), 0, "127.0.0.1", mallory_keys()));
  ASSERT_EQ(quiet.answer, (Frame{Frame::Accept{"t1", {}, {}}}));
  settle("t1");
  EXPECT_EQ(rows("t1").back().state, State::kInterrupted);
  EXPECT_EQ(rows("t1").back().error, "the sender stopped sending");
  EXPECT_EQ(transfers().receives_held(), 0U);
}

// A device resuming in the protocol's order begins the file at the offset the receiver holds,
// and only then reads and hashes those bytes, sending nothing meanwhile: a wait as long as the
// idle limit is its due, also when the receiving engine restarted since the cut. A fresh file
// begun after it and left as quiet is still given up after the short first-data limit.
TEST_F(ServeTransferTest, AResumeThatHashesAfterItsBeginOutlastsTheFirstDataLimit) {
  auto limits = [](node::NodeOptions& o) {
    o.tuning.receive_first_data_limit = 100ms;
    o.tuning.receive_idle_limit = 1h;
  };
  use("charlie", limits);
  std::string big = pattern(300'000);
  wire::Offer offer{"t1", {{"a.bin", false}}, {{"a.bin", big.size()}}, {}, big.size()};
  this->offer(offer, {big}, 100'000);
  settle("t1");
  ASSERT_EQ(rows("t1").back().state, State::kInterrupted);

  restart(limits);
  QuietSender resumed =
      engines_.run(quiet_sender(engine_->address(), offer, big, 0, "127.0.0.1", mallory_keys()));
  ASSERT_EQ(resumed.answer, (Frame{Frame::Accept{"t1", {{0, 100'000}}, {}}}));
  // Its begin is in: a first-data limit would run from here.
  engines_.run_until([&] { return transfers().row("t1")->current_file == "a.bin"; });
  const crypto::KeyPair other = secure::testing::key_pair(60);
  wire::Offer fresh{"w1", {{"b.bin", false}}, {{"b.bin", 10}}, {}, 10};
  QuietSender quiet =
      engines_.run(quiet_sender(engine_->address(), fresh, pattern(10), 0, "127.0.0.2", other));
  ASSERT_EQ(quiet.answer, (Frame{Frame::Accept{"w1", {}, {}}}));
  settle("w1");
  EXPECT_EQ(rows("w1").back().error, "the sender stopped sending");

  // The resume, quiet for longer, goes on once its sender has hashed.
  std::vector<Frame> said = engines_.run(finish_file(*resumed.channel, "t1", big, 100'000));
  EXPECT_EQ(said, std::vector<Frame>{(Frame{Frame::Ok{"t1", 0}})});
  settle("t1");
  EXPECT_EQ(rows("t1").back().state, State::kDone) << rows("t1").back().error.value_or("");
  EXPECT_TRUE(*platform::read_file(downloads() / local("a.bin"), 1 << 20) == big);
}

// A new device's record that finds no room among those of new devices is refused, with a reason
// that says so, to its sender and on its row. A saved device's record has no bound but the free
// space, and so has a new device's once the user accepts its offer by hand.
TEST_F(ServeTransferTest, OnlyANewDevicesRecordIsRefusedForWantOfRoom) {
  struct Case {
    const char* what;
    bool remembered;  // from an earlier run: saved
    bool asks;        // the user is asked, and accepts
    bool accepted;
  };
  const Case cases[] = {
      {"a new device, accepted by the setting", false, false, false},
      {"a saved device", true, false, true},
      {"a new device whose offer the user accepts", false, true, true},
  };
  // A record of about 50 KB: beyond the half of a room of 64 KiB that one address may hold.
  const wire::Offer offer = many_empty_files("t1", 400);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use("engine" + std::to_string(++n),
        [](node::NodeOptions& o) { o.new_devices.partial_bytes = 64 * 1024; });
    if (c.remembered) node().store.lock()->state.peers_seen[mallory()].name = "Mallory";
    if (c.asks) node().store.lock()->config.auto_accept = false;
    auto sent = async::testing::start(
        engines_.io(), quiet_sender(engine_->address(), offer, "", 0, "127.0.0.1", mallory_keys()));
    if (c.asks) {
      engines_.run_until([&] { return !engine_->events_of<api::Event::Offer>().empty(); });
      transfers().respond_offer("t1", true);
    }
    engines_.run_until([&] { return sent->done; });
    if (c.accepted) {
      EXPECT_EQ(sent->value->answer, (Frame{Frame::Accept{"t1", {}, {}}}));
      continue;
    }
    ASSERT_EQ(sent->value->answer,
              (Frame{Frame::Reject{{"t1", std::string(kNoRoomForNewDevices)}}}));
    settle("t1");
    EXPECT_EQ(rows("t1").back().state, State::kRejected);
    EXPECT_EQ(rows("t1").back().error, kNoRoomForNewDevices);
    EXPECT_FALSE(fs::exists(partial_folder_path(downloads(), mallory(), "t1")));
  }
}

// Fresh keys from one address hold at most kMaxReceivesPerAddress receives; another address
// still gets its own.
TEST_F(ServeTransferTest, RefusesAnOfferBeyondTheTransfersUnderWayFromOneAddress) {
  std::string body = pattern(100);
  std::vector<crypto::KeyPair> keys;
  for (std::size_t i = 0; i <= kMaxReceivesPerAddress; ++i) {
    keys.push_back(secure::testing::key_pair(static_cast<std::uint8_t>(20 + i)));
  }
  auto offer_from = [&](std::size_t i, const std::string& from) {
    std::string tid = "k" + std::to_string(i) + "-" + from.substr(from.rfind('.') + 1);
    wire::Offer o{tid, {{"a.bin", false}}, {{"a.bin", 100}}, {}, 100};
    return engines_.run(quiet_sender(engine_->address(), o, body, 1, from, keys[i]));
  };
  std::vector<QuietSender> held;
  for (std::size_t i = 0; i < kMaxReceivesPerAddress; ++i) {
    held.push_back(offer_from(i, "127.0.0.2"));
    ASSERT_TRUE(held.back().answer);
    ASSERT_TRUE(std::holds_alternative<Frame::Accept>(held.back().answer->value));
  }
  QuietSender more = offer_from(kMaxReceivesPerAddress, "127.0.0.2");
  std::string tid = "k" + std::to_string(kMaxReceivesPerAddress) + "-2";
  EXPECT_EQ(more.answer, (Frame{Frame::Reject{{tid, std::string(kBusyReason)}}}));
  EXPECT_EQ(transfers().receives_held_from("127.0.0.2"), kMaxReceivesPerAddress);

  QuietSender elsewhere = offer_from(kMaxReceivesPerAddress, "127.0.0.3");
  ASSERT_TRUE(elsewhere.answer);
  EXPECT_TRUE(std::holds_alternative<Frame::Accept>(elsewhere.answer->value));
}

// New devices hold every receive slot: a device the user has dealt with still gets its
// transfer, in place of the oldest of theirs, which is cut off as a dropped connection is, to
// resume later; another new device is refused.
TEST_F(ServeTransferTest, AKnownDeviceTakesTheSlotOfTheOldestReceiveFromANewDevice) {
  std::string body = pattern(100);
  std::vector<crypto::KeyPair> keys;
  std::vector<QuietSender> held;
  for (std::size_t i = 0; i <= kMaxReceives; ++i) {
    keys.push_back(secure::testing::key_pair(static_cast<std::uint8_t>(40 + i)));
  }
  for (std::size_t i = 0; i < kMaxReceives; ++i) {
    std::string from = "127.0.0." + std::to_string(2 + i / kMaxReceivesPerAddress);
    wire::Offer o{"p" + std::to_string(i), {{"a.bin", false}}, {{"a.bin", 100}}, {}, 100};
    held.push_back(engines_.run(quiet_sender(engine_->address(), o, body, 1, from, keys[i])));
    ASSERT_TRUE(held.back().answer);
    ASSERT_TRUE(std::holds_alternative<Frame::Accept>(held.back().answer->value));
  }
  engines_.run_until([&] { return transfers().row("p0")->done_bytes == 1; });
  wire::Offer another{"late", {{"a.bin", false}}, {{"a.bin", 100}}, {}, 100};
  QuietSender refused = engines_.run(
      quiet_sender(engine_->address(), another, body, 1, "127.0.0.100", keys[kMaxReceives]));
  EXPECT_EQ(refused.answer, (Frame{Frame::Reject{{"late", std::string(kBusyReason)}}}));

  // Mallory is remembered from an earlier run: not new.
  node().store.lock()->state.peers_seen[mallory()].name = "Mallory";
  wire::Offer known{"known", {{"b.txt", false}}, {{"b.txt", 1}}, {}, 1};
  std::vector<Frame> said = offer(known, {"x"});
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0], (Frame{Frame::Accept{"known", {}, {}}}));
  settle("known");
  EXPECT_EQ(rows("known").back().state, State::kDone);

  engines_.run(testing::frames_until_end(held[0].channel->reader));
  settle("p0");
  EXPECT_EQ(rows("p0").back().state, State::kInterrupted);
  EXPECT_EQ(rows("p0").back().error, kGaveWayText);
  EXPECT_TRUE(fs::exists(
      partial_folder_path(downloads(), storage::device_id_from_key(keys[0].public_key), "p0") /
      "0.part"))
      << "kept for its next attempt";
  EXPECT_EQ(transfers().row("p1")->state, State::kActive);
}

// An accepted sender that goes away before a byte of data leaves nothing behind: a record
// as large as its offer, kept for a resume that has nothing to resume, would let offer after
// offer fill the disk.
TEST_F(ServeTransferTest, AnAcceptedOfferThatNeverSentAByteLeavesNoRecord) {
  wire::Offer offer{"t1", {{"a.bin", false}}, {{"a.bin", 10}}, {}, 10};
  std::vector<Frame> said = this->offer(offer, {pattern(10)}, 0);
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0], (Frame{Frame::Accept{"t1", {}, {}}}));
  settle("t1");
  EXPECT_EQ(rows("t1").back().state, State::kInterrupted);
  EXPECT_FALSE(fs::exists(partial_folder_path(downloads(), mallory(), "t1")));
  EXPECT_FALSE(fs::exists(downloads() / ".parcelwick-partial"));
}

}  // namespace
}  // namespace vq::transfer
