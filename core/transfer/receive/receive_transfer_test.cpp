/*
 * Tests receive_transfer end to end on a test engine: each test runs the receiving side against a
 * sending side that a coroutine plays by hand over a secured loopback pair, then checks the
 * outcome, the frames the receiver sent, its progress reports, the engine's offer events, the
 * files on disk and the download folder's reservations and owed space. The fixture starts both
 * ends on the engine's io, runs it until both finish, and lets a test set the free space the
 * engine reads. ResumeTest writes an earlier partial folder first, to drive the resume path and
 * the cases that must start afresh.
 */
#include "core/transfer/receive/receive_transfer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/async/test_support.h"
#include "core/node/ids.h"
#include "core/platform/files.h"
#include "core/secure/test_peers.h"
#include "core/storage/filenames.h"
#include "core/transfer/receive/download_setup.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/receive/receive_test_support.h"
#include "core/transfer/test_senders.h"
#include "core/transfer/test_transfers.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;
using testing::pattern;
using testing::resume_offset;
using testing::sha256_hex;
using testing::span_of;
using wire::Frame;
using State = api::TransferState;

// The sender id used in every context, partial folder path and record the tests build.
constexpr char kPeer[] = "mfrggzdfmztwq2lknnwg23tpoa";
const std::string kA = "abc";
// Large enough that a resume at 60,000 still leaves 40,000 bytes to send.
const std::string kB = pattern(100'000);

// A folder "P" with P/a and P/sub/b, and a top-level file "T.txt".
wire::Offer sample_offer() {
  // Files are indexed in this order: 0 is P/a, 1 is P/sub/b, 2 is T.txt. The total is 3 + 100,000
  // + 1 = 100,004.
  return wire::Offer{"t1",
                     {{"P", true}, {"T.txt", false}},
                     {{"P/a", kA.size()}, {"P/sub/b", kB.size()}, {"T.txt", 1}},
                     {"P", "P/sub", "P/empty", "Q/outside"},
                     kA.size() + kB.size() + 1};
}

// The sending side, played by hand: it reads what the receiver answers and reacts.
using Sender = std::function<asio::awaitable<void>(secure::SecureChannel&)>;

// A failed read and the end of the stream both give nullopt, so callers treat them alike.
asio::awaitable<std::optional<Frame>> next_frame(secure::SecureChannel& ch) {
  Result<std::optional<Frame>> f = co_await ch.reader.recv_frame();
  if (!f.ok() || !*f) co_return std::nullopt;
  co_return std::move(**f);
}

// Sends every file of sample_offer that the accept does not skip, from its resume offset.
asio::awaitable<void> send_files(secure::SecureChannel& ch, const Frame::Accept& accept) {
  // Indexed like the offer's files, so idx picks both the file and its body.
  const std::string bodies[] = {kA, kB, "t"};
  for (std::uint32_t idx = 0; idx < 3; ++idx) {
    // Skipped indices are files the receiver already holds complete.
    if (std::find(accept.skip.begin(), accept.skip.end(), idx) != accept.skip.end()) continue;
    // Only the bytes past the offset are sent, yet the done digest below covers the whole body.
    // For idx 1 at offset 60,000, the receiver must hash its 60,000 held bytes and the 40,000 new
    // ones together.
    const std::uint64_t offset = resume_offset(accept, idx);
    Frame begin{Frame::Begin{"t1", idx, offset}};
    co_await ch.writer.send_frame(begin);
    std::string rest = bodies[idx].substr(offset);
    co_await ch.writer.send_data(span_of(rest));
    Frame done{Frame::Done{"t1", idx, sha256_hex(bodies[idx])}};
    co_await ch.writer.send_frame(done);
  }
}

class ReceiveTransferTest : public ::testing::Test {
 protected:
  // adjust_ is read when the engine is made, so a test changes options by adding another engine,
  // as RejectsWithoutAnAnswerInTime does.
  ReceiveTransferTest() {
    engine_ = &engines_.add("alpha", [this](node::NodeOptions& o) { adjust_(o); });
  }

  node::Node& node() { return *engine_->node; }
  Transfers& transfers() { return *testing::transfers_of(*engine_); }
  DownloadFolder& download_folder() { return *transfers().download_folder(); }
  fs::path downloads() const { return engine_->dir / "Downloads"; }
  fs::path partial() const { return partial_folder_path(downloads(), kPeer, "t1"); }

  // Runs receive_transfer for `offer` while `sender` plays the other end; returns the outcome
  // and keeps every frame the receiver sent in `answers_` (those the sender did not read).
  TransferOutcome receive(const wire::Offer& offer, bool auto_accept, Sender sender) {
    // theirs is the sending end the test plays; ours is the receiving end. They use two fixed key
    // pairs over connected sockets.
    auto [theirs, ours] = secure::testing::secure_pair(
        engines_.io(), secure::testing::connected_sockets(engines_.io()),
        secure::testing::key_pair(7), secure::testing::key_pair(8));
    // After the sender's script ends, whatever the receiver still sends is drained into `rest`
    // until the receiver closes or a read fails. So answers_ holds only frames the script did not
    // read, and each call replaces it.
    auto play = [](Sender sender, secure::SecureChannel ch,
                   std::vector<Frame>& rest) -> asio::awaitable<void> {
      co_await sender(ch);
      rest = co_await testing::frames_until_end(ch.reader);
    };
    // Takes the channel by value, so its reader and writer live in this coroutine's frame for as
    // long as receive_transfer runs, as its header requires.
    auto run = [](std::shared_ptr<Transfers> transfers, secure::SecureChannel ch, wire::Offer offer,
                  ReceiveContext context, OfferQuestion question, async::CancelToken cancel,
                  ProgressFn progress) -> asio::awaitable<TransferOutcome> {
      co_return co_await receive_transfer(transfers, ch.reader, ch.writer, offer, context, question,
                                          cancel, progress);
    };
    // give_way is null, so every claim this fixture makes is firm. The prefix "laptop" is what
    // local() expects at the front of fresh names.
    ReceiveContext context{downloads(), kPeer, "laptop", "127.0.0.1", nullptr};
    api::PendingOffer pending{offer.tid,   kPeer,
                              "Laptop",    "2 items (3 files)",
                              offer.total, static_cast<std::uint32_t>(offer.files.size())};
    auto played =
        async::testing::start(engines_.io(), play(std::move(sender), std::move(theirs), answers_));
    auto received = async::testing::start(
        engines_.io(), run(testing::transfers_of(*engine_), std::move(ours), offer, context,
                           OfferQuestion{pending, auto_accept}, cancel_,
                           [this](TransferProgress p) { progress_.push_back(std::move(p)); }));
    // The drain in `play` ends only once the receiving end closes or fails, so both flags together
    // mean the whole exchange is over.
    engines_.run_until([&] { return played->done && received->done; });
    // An exception from the receiving side fails the test instead of reading an empty value.
    if (received->error) std::rethrow_exception(received->error);
    return *received->value;
  }

  std::string content(const fs::path& path) {
    // The cap of 1 << 24 bytes is well above kB's 100,000. A missing file reads as "<missing>", so
    // comparisons fail with a readable value.
    Result<std::string> text = platform::read_file(path, 1 << 24);
    return text.ok() ? *text : "<missing>";
  }
  std::string local(const std::string& name) const {
    // The first name a fresh download gives a top-level item, as these tests expect it. It uses
    // today's local date text, read at call time.
    return "laptop__" + storage::local_date_text() + "__" + name;
  }
  // The bytes of the record a fresh download of `offer` writes, its items under their first
  // local names.
  std::uint64_t record_of(const wire::Offer& offer) const {
    // Builds the record the same way first_record_bytes in receive_transfer.cpp does, so
    // free-space arithmetic in the tests can match the receiver's to the byte.
    TopNames names;
    for (const wire::OfferTop& top : offer.tops) names.emplace(top.name, local(top.name));
    return partial_meta_text(partial_meta_of(offer, kPeer, names, node::now_ms())).size();
  }

  std::function<void(node::NodeOptions&)> adjust_ = [](node::NodeOptions&) {};
  // The free space of the download folder's volume, as the engine reads it: the disk's own
  // unless a test sets it.
  std::optional<std::uint64_t> free_;
  node::testing::TestEngines engines_{
      testing::transfer_layer([this](const fs::path& dir) -> Result<std::uint64_t> {
        // When a test sets free_, the engine sees exactly that many free bytes. free_ is declared
        // before engines_, so it exists before this callback can run.
        if (free_) return *free_;
        return platform::free_space(dir);
      })};
  // Points at "alpha" by default. A test that adds another engine repoints it, and every helper
  // follows.
  node::testing::TestEngine* engine_ = nullptr;
  async::CancelToken cancel_;
  // Appended to across receive calls. Unlike answers_, it is never replaced.
  std::vector<TransferProgress> progress_;
  std::vector<Frame> answers_;
};

// Reads the accept and sends the files.
Sender accepting_sender(std::optional<Frame::Accept>& seen) {
  // `seen` is captured by reference and must outlive the returned sender. On a reject or a closed
  // stream it returns at once, and the fixture's drain takes over.
  return [&seen](secure::SecureChannel& ch) -> asio::awaitable<void> {
    std::optional<Frame> answer = co_await next_frame(ch);
    if (!answer || !std::holds_alternative<Frame::Accept>(answer->value)) co_return;
    seen = std::get<Frame::Accept>(answer->value);
    co_await send_files(ch, *seen);
  };
}

TEST_F(ReceiveTransferTest, AcceptsByPolicyAndSavesEveryItem) {
  std::optional<Frame::Accept> accept;
  TransferOutcome outcome = receive(sample_offer(), true, accepting_sender(accept));

  fs::path folder = downloads() / local("P");
  fs::path file = downloads() / local("T.txt");
  // kDone lists the saved top-level paths in offer order: the folder, then the file.
  EXPECT_EQ(outcome, TransferOutcome::done({folder.native(), file.native()}));
  ASSERT_TRUE(accept);
  // A fresh download asks for no resume points and skips nothing.
  EXPECT_EQ(*accept, (Frame::Accept{"t1", {}, {}}));
  EXPECT_EQ(content(folder / "a"), kA);
  EXPECT_TRUE(content(folder / "sub/b") == kB);
  EXPECT_EQ(content(file), "t");
  EXPECT_TRUE(fs::is_directory(folder / "empty"));
  // The partial root goes once a successful download leaves it empty.
  EXPECT_FALSE(fs::exists(downloads() / ".parcelwick-partial")) << "tidied up";
  // Auto-accept publishes no offer event.
  EXPECT_TRUE(engine_->events_of<api::Event::Offer>().empty());
  ASSERT_GE(progress_.size(), 3U);
  // The first three reports always come in this order: Paths, Start with nothing done and no held
  // bytes, then State active.
  EXPECT_EQ(progress_[0], (TransferProgress{TransferProgress::Paths{outcome.paths}}));
  EXPECT_EQ(progress_[1], (TransferProgress{TransferProgress::Start{0, 0}}));
  EXPECT_EQ(progress_[2], (TransferProgress{TransferProgress::State{api::TransferState::kActive}}));
  // Every name reserved for the download is released once it ends.
  EXPECT_TRUE(download_folder().reserved_names().empty());
}

// Completes once the engine of `transfers` shows an offer.
asio::awaitable<void> offer_shown(Transfers& transfers) {
  // Subscribes at its first step, then skips every event but an Offer.
  auto events = transfers.node()->events.subscribe();
  for (;;) {
    auto event = co_await events.recv();
    const auto* e = std::get_if<api::Event>(&event);
    if (e != nullptr && std::holds_alternative<api::Event::Offer>(e->value)) co_return;
  }
}

// Waits until the engine shows offer `tid`, then answers it (twice: the second changes
// nothing).
Sender answering(Transfers& transfers, bool yes, std::optional<Frame::Accept>& accept) {
  return [&transfers, yes, &accept](secure::SecureChannel& ch) -> asio::awaitable<void> {
    co_await offer_shown(transfers);
    transfers.respond_offer("t1", yes);
    // The contrary second answer must not change the outcome, which the test checks against `yes`.
    transfers.respond_offer("t1", !yes);
    if (yes) co_await accepting_sender(accept)(ch);
  };
}

TEST_F(ReceiveTransferTest, AsksTheUserAndFollowsTheAnswer) {
  for (bool yes : {true, false}) {
    // The same engine serves both rounds, so events are cleared first and the offer and
    // offer_closed counts stay per round.
    engine_->events->clear();
    std::optional<Frame::Accept> accept;
    TransferOutcome outcome = receive(sample_offer(), false, answering(transfers(), yes, accept));
    EXPECT_EQ(outcome.kind, yes ? TransferOutcome::Kind::kDone : TransferOutcome::Kind::kRejected);
    EXPECT_EQ(accept.has_value(), yes);
    std::vector<api::Event::Offer> offers = engine_->events_of<api::Event::Offer>();
    ASSERT_EQ(offers.size(), 1U);
    EXPECT_EQ(offers[0].offer.tid, "t1");
    EXPECT_EQ(engine_->events_of<api::Event::OfferClosed>(),
              (std::vector<api::Event::OfferClosed>{{"t1"}}));
    EXPECT_TRUE(transfers().pending_offers().empty());
  }
  // answers_ keeps only the last round's frames, which is the declining one.
  EXPECT_EQ(answers_, (std::vector<Frame>{Frame{Frame::Reject{{"t1", "declined"}}}}))
      << "the reject, then the end of the stream";
}

TEST_F(ReceiveTransferTest, EndsWhenTheSenderOrTheUserStopsWhileAsking) {
  struct Case {
    const char* what;
    Sender sender;
    TransferOutcome outcome;
    std::vector<Frame> answers;
  };
  auto after_offer = [this](std::function<asio::awaitable<void>(secure::SecureChannel&)> then) {
    return [this, then](secure::SecureChannel& ch) -> asio::awaitable<void> {
      auto events = node().events.subscribe();
      for (;;) {
        auto event = co_await events.recv();
        const auto* e = std::get_if<api::Event>(&event);
        if (e != nullptr && std::holds_alternative<api::Event::Offer>(e->value)) break;
      }
      co_await then(ch);
    };
  };
  Case cases[] = {
      {"sender cancels",
       after_offer([](secure::SecureChannel& ch) -> asio::awaitable<void> {
         // A cancel without a reason ends as canceled with "canceled by sender", and the receiver
         // sends no frame.
         Frame cancel{Frame::Cancel{{"t1", std::nullopt}}};
         co_await ch.writer.send_frame(cancel);
       }),
       TransferOutcome::canceled("canceled by sender"),
       {}},
      {"sender sends data",
       after_offer([](secure::SecureChannel& ch) -> asio::awaitable<void> {
         // File data before any accept is a protocol error, answered with an error frame.
         co_await ch.writer.send_data(span_of(kA));
       }),
       TransferOutcome::failed("unexpected message before accept"),
       {Frame{Frame::Error{"protocol", "unexpected message before accept"}}}},
      {"sender leaves",
       after_offer([](secure::SecureChannel& ch) -> asio::awaitable<void> {
         // Closing the sender's direction while the user is asked gives "the sender went away".
         static_cast<void>(ch.writer.shutdown());
         co_return;
       }),
       TransferOutcome::failed("the sender went away"),
       {}},
      {"user cancels the transfer",
       after_offer([this](secure::SecureChannel&) -> asio::awaitable<void> {
         // Cancelling the transfer while asking counts as declining: a reject is sent.
         cancel_.cancel();
         co_return;
       }),
       TransferOutcome::rejected("declined"),
       {Frame{Frame::Reject{{"t1", "declined"}}}}},
  };
  for (Case& c : cases) {
    // The last case cancels cancel_, so each case starts from a new token.
    cancel_ = async::CancelToken();
    EXPECT_EQ(receive(sample_offer(), false, c.sender), c.outcome) << c.what;
    EXPECT_EQ(answers_, c.answers) << c.what;
  }
}

TEST_F(ReceiveTransferTest, RejectsWithoutAnAnswerInTime) {
  // engine_ now points at "bravo", whose 20 ms decision limit the silent sender lets run out.
  engine_ = &engines_.add("bravo", [](node::NodeOptions& o) {
    o.tuning.offer_decision_limit = std::chrono::milliseconds(20);
  });
  auto silent = [](secure::SecureChannel&) -> asio::awaitable<void> { co_return; };
  EXPECT_EQ(receive(sample_offer(), false, silent), TransferOutcome::rejected("timed out"));
  EXPECT_EQ(answers_, (std::vector<Frame>{Frame{Frame::Reject{{"t1", "timed out"}}}}));
  EXPECT_EQ(engine_->events_of<api::Event::OfferClosed>().size(), 1U);
  EXPECT_TRUE(transfers().pending_offers().empty());
}

TEST_F(ReceiveTransferTest, RejectsAnOfferBeyondTheFreeSpace) {
  wire::Offer huge = sample_offer();
  // About 2^62 bytes: the total becomes 3 + 2^62 + 1, far beyond any disk. The check before asking
  // rejects it, and no partial folder or reservation is left behind.
  huge.files[1].size = 1ULL << 62;
  huge.total = kA.size() + (1ULL << 62) + 1;
  auto silent = [](secure::SecureChannel&) -> asio::awaitable<void> { co_return; };
  std::string reason = "not enough free disk space on the receiving device";
  EXPECT_EQ(receive(huge, true, silent), TransferOutcome::rejected(reason));
  EXPECT_EQ(answers_, (std::vector<Frame>{Frame{Frame::Reject{{"t1", reason}}}}));
  EXPECT_FALSE(fs::exists(downloads() / ".parcelwick-partial"));
  EXPECT_TRUE(download_folder().reserved_names().empty());
}

TEST_F(ReceiveTransferTest, CountsWhatOtherDownloadsAreStillOwedUntilTheyWriteIt) {
  // Room for the offer, its record and 100 bytes more; another download is owed 101.
  free_ = kFreeSpaceMargin + sample_offer().total + record_of(sample_offer()) + 100;
  std::optional<SpaceClaim> other = download_folder().claim_room(downloads(), 101);
  ASSERT_TRUE(other);
  auto silent = [](secure::SecureChannel&) -> asio::awaitable<void> { co_return; };
  std::string reason = "not enough free disk space on the receiving device";
  EXPECT_EQ(receive(sample_offer(), true, silent), TransferOutcome::rejected(reason));
  EXPECT_EQ(answers_, (std::vector<Frame>{Frame{Frame::Reject{{"t1", reason}}}}));

  // One byte of it is on disk now, and the offer fits; once done it is owed nothing more.
  other->written(1);
  answers_.clear();
  std::optional<Frame::Accept> accept;
  EXPECT_EQ(receive(sample_offer(), true, accepting_sender(accept)).kind,
            TransferOutcome::Kind::kDone);
  // The finished download owes nothing, so the 100 left is the other claim's.
  EXPECT_EQ(download_folder().owed(), 100U);
}

// The user's yes comes after the check before the question: a download admitted meanwhile
// must not be overrun.
TEST_F(ReceiveTransferTest, AnAcceptedOfferIsRefusedWhenAnotherDownloadTookTheRoomMeanwhile) {
  // Exactly enough before the question. The 1-byte claim made while the user is asked makes the
  // second check fail.
  free_ = kFreeSpaceMargin + sample_offer().total + record_of(sample_offer());
  std::optional<SpaceClaim> upload;
  Sender meanwhile = [this, &upload](secure::SecureChannel&) -> asio::awaitable<void> {
    co_await offer_shown(transfers());
    upload = download_folder().claim_room(downloads(), 1);
    transfers().respond_offer("t1", true);
  };
  std::string reason = "not enough free disk space on the receiving device";
  EXPECT_EQ(receive(sample_offer(), false, meanwhile), TransferOutcome::rejected(reason));
  EXPECT_TRUE(upload.has_value());
  EXPECT_EQ(answers_, (std::vector<Frame>{Frame{Frame::Reject{{"t1", reason}}}}));
  EXPECT_FALSE(fs::exists(downloads() / ".parcelwick-partial"));
  EXPECT_TRUE(download_folder().reserved_names().empty());
  // The rejected offer's claim is gone. Only the other download's 1 byte stays owed.
  EXPECT_EQ(download_folder().owed(), 1U) << "only the other download's claim is left";
}

// Two thousand empty files with long paths: nothing to write but a record of most of a
// megabyte (ten times as many make megabytes), which the free space must hold like any data.
TEST_F(ReceiveTransferTest, TheRecordOfAnOfferCountsInTheFreeSpaceItNeeds) {
  // No file data at all: total is 0, so only the record needs room.
  wire::Offer empty{"t1", {{"D", true}}, {}, {"D"}, 0};
  for (int i = 0; i < 2'000; ++i) {
    // Each path is about 400 characters, so 2,000 of them make a record above 800,000 bytes.
    empty.files.push_back(
        {"D/" + std::string(200, 'd') + "/" + std::to_string(i) + "-" + std::string(200, 'f'), 0});
  }
  const std::uint64_t record = record_of(empty);
  ASSERT_GT(record, 800'000U);
  const std::string reason = "not enough free disk space on the receiving device";
  auto silent = [](secure::SecureChannel&) -> asio::awaitable<void> { co_return; };
  // Another download is admitted while the user is asked, and takes a byte of the room.
  std::optional<SpaceClaim> other;
  Sender meanwhile = [this, &other](secure::SecureChannel&) -> asio::awaitable<void> {
    co_await offer_shown(transfers());
    other = download_folder().claim_room(downloads(), 1);
    transfers().respond_offer("t1", true);
  };
  struct Case {
    const char* what;
    std::uint64_t free;
    bool auto_accept;
    Sender sender;
    bool offer_shown;
  };
  const Case cases[] = {
      {"one byte short of the record", kFreeSpaceMargin + record - 1, true, silent, false},
      {"the room is taken while the user is asked", kFreeSpaceMargin + record, false, meanwhile,
       true},
  };
  for (const Case& c : cases) {
    engine_->events->clear();
    answers_.clear();
    free_ = c.free;
    EXPECT_EQ(receive(empty, c.auto_accept, c.sender), TransferOutcome::rejected(reason)) << c.what;
    EXPECT_EQ(answers_, (std::vector<Frame>{Frame{Frame::Reject{{"t1", reason}}}})) << c.what;
    EXPECT_EQ(engine_->events_of<api::Event::Offer>().size(), c.offer_shown ? 1U : 0U) << c.what;
    EXPECT_FALSE(fs::exists(downloads() / ".parcelwick-partial")) << c.what;
    EXPECT_TRUE(download_folder().reserved_names().empty()) << c.what;
  }
  ASSERT_TRUE(other.has_value());
  // The other claim is dropped before the last run, which expects nothing owed at the accept.
  other.reset();

  // With room for it, the offer is accepted, and the record, once written, is owed no more.
  free_ = kFreeSpaceMargin + record;
  std::optional<std::uint64_t> owed_at_accept;
  Sender leaves_after_accept =
      [this, &owed_at_accept](secure::SecureChannel& ch) -> asio::awaitable<void> {
    std::optional<Frame> answer = co_await next_frame(ch);
    if (answer && std::holds_alternative<Frame::Accept>(answer->value))
      owed_at_accept = download_folder().owed();
    static_cast<void>(ch.writer.shutdown());
  };
  // The sender goes away after the accept, which makes the outcome interrupted.
  EXPECT_EQ(receive(empty, true, leaves_after_accept).kind, TransferOutcome::Kind::kInterrupted);
  EXPECT_EQ(owed_at_accept, std::optional<std::uint64_t>(0));
  // An interrupted download that holds no received data loses its partial folder anyway.
  EXPECT_FALSE(fs::exists(downloads() / ".parcelwick-partial")) << "nothing was received";
}

TEST_F(ReceiveTransferTest, FailsWithoutAFrameWhenTheDownloadFolderCannotBeMade) {
  // A file where the folder should be makes creating the download folder fail before any frame is
  // sent.
  std::ofstream(downloads()) << "a file where the folder should be";
  auto silent = [](secure::SecureChannel&) -> asio::awaitable<void> { co_return; };
  TransferOutcome outcome = receive(sample_offer(), true, silent);
  EXPECT_EQ(outcome.kind, TransferOutcome::Kind::kFailed);
  EXPECT_TRUE(outcome.text.starts_with("cannot create the download folder: ")) << outcome.text;
  EXPECT_TRUE(answers_.empty());
}

class ResumeTest : public ReceiveTransferTest {
 protected:
  // An earlier attempt: P/a complete, 60,000 bytes of P/sub/b held.
  void leave_partial(PartialMeta meta) {
    // Writes the record, a done.log naming indices 0 and 7, and 60,000 bytes of file 1. Only index
    // 0 appears in the skip list the tests expect.
    fs::create_directories(partial());
    ASSERT_TRUE(write_partial_meta(partial(), meta).ok());
    std::ofstream(partial() / "done.log") << "0\n7\n";
    std::ofstream(partial() / "1.part") << kB.substr(0, 60'000);
  }
  PartialMeta earlier() const {
    wire::Offer offer = sample_offer();
    // The stored local names differ from the fresh ones, so a resume shows in the saved paths.
    PartialMeta meta{"t1", kPeer, {}, {{"P", "kept__P"}, {"T.txt", "kept__T.txt"}}, 1};
    for (const wire::OfferFile& f : offer.files) meta.files.push_back({f.rel, f.size});
    return meta;
  }
};

TEST_F(ResumeTest, ResumesWithoutAskingUnderTheStoredNames) {
  leave_partial(earlier());
  std::optional<Frame::Accept> accept;
  TransferOutcome outcome = receive(sample_offer(), false, accepting_sender(accept));
  EXPECT_EQ(outcome, TransferOutcome::done({(downloads() / "kept__P").native(),
                                            (downloads() / "kept__T.txt").native()}));
  ASSERT_TRUE(accept);
  // Resumes file 1 at the 60,000 bytes held and skips file 0.
  EXPECT_EQ(*accept, (Frame::Accept{"t1", {{1, 60'000}}, {0}}));
  EXPECT_TRUE(content(downloads() / "kept__P/sub/b") == kB);
  EXPECT_TRUE(engine_->events_of<api::Event::Offer>().empty());
  ASSERT_GE(progress_.size(), 2U);
  // Start counts one done file and 3 + 60,000 held bytes.
  EXPECT_EQ(progress_[1], (TransferProgress{TransferProgress::Start{1, kA.size() + 60'000}}));
}

TEST_F(ResumeTest, StartsAfreshFromARecordOfAnotherOfferOrWithUnsafeNames) {
  PartialMeta other_size = earlier();
  // Each variant differs from the offer or holds a local name that leaves the download folder.
  // Every one must give a fresh, auto-accepted download under "laptop__" names.
  other_size.files[1].size += 1;
  PartialMeta climbing = earlier();
  climbing.tops[0].local = "..";
  PartialMeta nested = earlier();
  nested.tops[0].local = "../../escape";
  PartialMeta missing_top = earlier();
  missing_top.tops.pop_back();
  PartialMeta other_sender = earlier();
  other_sender.sender_id = "aaaaaaaaaaaaaaaaaaaaaaaaaa";
  for (const PartialMeta& meta : {other_size, climbing, nested, missing_top, other_sender}) {
    // Clears the previous round's folder so that each variant is read alone.
    remove_partial_folder(partial());
    leave_partial(meta);
    std::optional<Frame::Accept> accept;
    TransferOutcome outcome = receive(sample_offer(), true, accepting_sender(accept));
    ASSERT_EQ(outcome.kind, TransferOutcome::Kind::kDone) << outcome.text;
    EXPECT_EQ(*accept, (Frame::Accept{"t1", {}, {}}));
    EXPECT_EQ(fs::path(outcome.paths[0]).parent_path(), downloads());
    EXPECT_TRUE(fs::path(outcome.paths[0]).filename().native().starts_with("laptop__"));
  }
  // No climbing name made anything outside the engine's directory.
  EXPECT_FALSE(fs::exists(engine_->dir / "escape"));
}

}  // namespace
}  // namespace vq::transfer
