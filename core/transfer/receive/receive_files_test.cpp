/*
 * Tests receive_files by running it on one end of a fresh secure connection pair while a scripted
 * sender plays frames and data on the other end, both coroutines on one io_context, with file work
 * on a two-thread pool. `accepted` builds each AcceptedTransfer, `run` starts both sides and runs
 * the context until both finish, and the frames the receiver sends back are gathered into
 * sent_back_. Progress reports pile up in progress_log_, and on_progress_ lets a test act on them
 * as they happen, for example to cancel or to tighten a limit once data arrives. expect_ok reads
 * the receiver's answers mid-script through peer_reader_, which is set only while a script plays.
 */
#include "core/transfer/receive/receive_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/race.h"
#include "core/async/test_support.h"
#include "core/platform/files.h"
#include "core/platform/test_dir.h"
#include "core/secure/test_peers.h"
#include "core/transfer/offered_path.h"
#include "core/transfer/receive/receive_test_support.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;
using testing::pattern;
using testing::sha256_hex;
using testing::span_of;
using wire::Frame;

// What the sending side does, one step at a time.
using Script = std::function<asio::awaitable<void>(secure::SecureWriter&)>;

// Sends `frame`.
Script frame(Frame f) {
  // The frame is captured by value, so the step owns its frame once frame() has returned.
  return [f](secure::SecureWriter& w) -> asio::awaitable<void> {
    Status sent = co_await w.send_frame(f);
    EXPECT_TRUE(sent.ok()) << sent.to_string();
  };
}
// Sends `bytes` as file data.
Script data(std::string bytes) {
  return [bytes](secure::SecureWriter& w) -> asio::awaitable<void> {
    Status sent = co_await w.send_data(span_of(bytes));
    EXPECT_TRUE(sent.ok()) << sent.to_string();
  };
}
// Offset 0 starts a fresh file. A resume passes the byte count already held, as the second run of
// the resume test does with 70'000.
Script begin(std::uint32_t idx, std::uint64_t offset = 0) {
  return frame(Frame{Frame::Begin{"t1", idx, offset}});
}
// The digest covers `whole`, the entire file, not only the bytes sent in this attempt. That is why
// a resumed file is finished with done(1, kB) even though only its tail was sent.
Script done(std::uint32_t idx, const std::string& whole) {
  return frame(Frame{Frame::Done{"t1", idx, sha256_hex(whole)}});
}

// Files of the offer used throughout: a folder P holding P/a (3 bytes) and P/sub/b (a few
// data pieces), and a top-level file T.txt of no bytes.
const std::string kA = "abc";
// 150'000 bytes make several data pieces, which leaves room for a cut at 70'000 and a flipped byte
// at 100'000.
const std::string kB = pattern(150'000);

// Files by index: 0 is P/a, 1 is P/sub/b, 2 is T.txt. The folders are P and P/sub, and the total
// is 3 + 150'000 bytes.
wire::Offer sample_offer() {
  return wire::Offer{"t1",
                     {{"P", true}, {"T.txt", false}},
                     {{"P/a", kA.size()}, {"P/sub/b", kB.size()}, {"T.txt", 0}},
                     {"P", "P/sub"},
                     kA.size() + kB.size()};
}

class ReceiveFilesTest : public ::testing::Test {
 protected:
  // The partial folder has to exist before run, because part files and done.log go there and one
  // test writes partial metadata into it first.
  ReceiveFilesTest() { fs::create_directories(partial_); }
  // Members are destroyed in reverse order, so dir_ would be removed before pool_. Joining here
  // lets every file job on the pool end before the test directory goes.
  void TearDown() override { pool_.join(); }

  // Each top-level name maps to "L_" + name, so T.txt lands at downloads_/L_T.txt and P/a at
  // downloads_/L_P/a. `saved` lists the same paths in offer order, which a kDone outcome reports.
  AcceptedTransfer accepted(wire::Offer offer, DoneSet done = {}) {
    TopNames names;
    std::vector<fs::path> saved;
    for (const wire::OfferTop& top : offer.tops) {
      names[top.name] = "L_" + top.name;
      saved.push_back(downloads_ / ("L_" + top.name));
    }
    std::vector<std::optional<fs::path>> local = local_file_paths(offer.files, names);
    return AcceptedTransfer{std::move(offer), downloads_,       partial_,
                            std::move(local), std::move(saved), std::move(done)};
  }

  // Runs receive_files on a fresh connection while the other end plays `script` (then, with
  // `hang_up`, ends its sending direction) and reads what comes back. Returns the outcome.
  TransferOutcome run(AcceptedTransfer& transfer, std::vector<Script> script,
                      bool hang_up = false) {
    // Each run gets a new connected pair on io_, with key pairs 1 and 2 for the two ends.
    auto [sender, receiver] =
        secure::testing::secure_pair(io_, secure::testing::connected_sockets(io_),
                                     secure::testing::key_pair(1), secure::testing::key_pair(2));
    // Cleared so that a loop of runs in one test never compares against an earlier run's answers.
    sent_back_.clear();
    // play owns the sender's channel for as long as it runs. `back` and `peer_reader` refer to
    // fixture members, so the test reads them after run returns.
    auto play = [](std::vector<Script> steps, secure::SecureChannel channel, bool hang_up,
                   std::vector<Frame>& back,
                   secure::SecureReader*& peer_reader) -> asio::awaitable<void> {
      // Set before the first step, so an expect_ok step can read the receiver's oks through this
      // end while later steps are still waiting to be sent.
      peer_reader = &channel.reader;
      for (Script& step : steps) co_await step(channel.writer);
      // Hanging up ends the sending direction only: closing the socket with the receiver's
      // answers unread would reset the connection, and a reset drops data still in flight.
      if (hang_up) static_cast<void>(channel.writer.shutdown());
      // Collects every frame the receiver sends until its side ends. Oks already taken by
      // expect_ok are not among them.
      back = co_await testing::frames_until_end(channel.reader);
    };
    // Owning the channel here keeps the reader and writer alive across the awaited receive_files,
    // which needs them to outlive it.
    auto receive = [](secure::SecureChannel channel, AcceptedTransfer& transfer,
                      async::CancelToken cancel, const ProgressFn& progress,
                      asio::thread_pool& pool) -> asio::awaitable<TransferOutcome> {
      co_return co_await receive_files(channel.reader, channel.writer, transfer, cancel, progress,
                                       pool);
    };
    // Both coroutines start before the context runs, so they interleave on this one thread.
    // restart lets a later run in the same test reuse io_ after an earlier run stopped it.
    auto played = async::testing::start(
        io_, play(std::move(script), std::move(sender), hang_up, sent_back_, peer_reader_));
    auto received = async::testing::start(
        io_, receive(std::move(receiver), transfer, cancel_, progress_, pool_));
    io_.restart();
    io_.run();
    // When the context runs out of work, a side that has not finished is waiting on something that
    // can never come.
    EXPECT_TRUE(played->done && received->done);
    // An exception thrown by receive_files surfaces in the test rather than leaving the value
    // empty.
    if (received->error) std::rethrow_exception(received->error);
    return *received->value;
  }

  std::string content(const fs::path& rel) {
    // Reads are capped at 16 MiB. A failed read comes back as "<status>", so a mismatch shows the
    // error in the failure message.
    Result<std::string> text = platform::read_file(downloads_ / rel, 1 << 24);
    return text.ok() ? *text : "<" + text.status().to_string() + ">";
  }
  template <class T>
  std::vector<T> reported() const {
    std::vector<T> found;
    for (const TransferProgress& p : progress_log_) {
      if (const T* v = std::get_if<T>(&p.value)) found.push_back(*v);
    }
    return found;
  }

  asio::io_context io_;
  asio::thread_pool pool_{2};
  platform::TestDir dir_;
  fs::path downloads_ = dir_ / "Downloads";
  fs::path partial_ = downloads_ / ".parcelwick-partial" / "mfrggzdfmztwq2lk-t1";
  async::CancelToken cancel_;
  std::vector<TransferProgress> progress_log_;
  std::function<void(const TransferProgress&)> on_progress_;
  // The report is logged before the hook sees it, and the hook receives the logged copy.
  ProgressFn progress_ = [this](TransferProgress p) {
    progress_log_.push_back(p);
    if (on_progress_) on_progress_(progress_log_.back());
  };
  std::vector<Frame> sent_back_;
  secure::SecureReader* peer_reader_ = nullptr;  // the sending end's, while a script plays

  // A step that waits for the receiver's next frame, expects ok for `idx`, and runs `check`
  // as it arrives.
  Script expect_ok(std::uint32_t idx, std::function<void()> check) {
    return [this, idx, check](secure::SecureWriter&) -> asio::awaitable<void> {
      // Reading through peer_reader_ consumes the ok, so run's final frame list will not include
      // it.
      auto next =
          co_await async::with_timeout(std::chrono::seconds(10), peer_reader_->recv_frame());
      // An empty result means the 10 s ran out. An error status or an empty frame means the
      // receiver's side ended.
      if (!next) {
        ADD_FAILURE() << "no frame from the receiver within 10 s, awaiting ok " << idx;
        co_return;
      }
      if (!next->ok() || !next->value()) {
        ADD_FAILURE() << "the receiver ended its side, awaiting ok " << idx;
        co_return;
      }
      // The check runs right after the ok arrives, so it sees the state as it stood when the ok
      // was sent.
      EXPECT_EQ(*next->value(), (Frame{Frame::Ok{"t1", idx}}));
      check();
    };
  }
};

// T.txt has no bytes, so its begin is followed directly by its done. The Bytes reports must add up
// to 3 + 150'000.
TEST_F(ReceiveFilesTest, ReceivesEveryFileVerifiedAndAcknowledged) {
  AcceptedTransfer transfer = accepted(sample_offer());
  TransferOutcome outcome = run(transfer, {begin(0), data(kA), done(0, kA), begin(1), data(kB),
                                           done(1, kB), begin(2), done(2, "")});
  EXPECT_EQ(outcome, TransferOutcome::done(
                         {(downloads_ / "L_P").native(), (downloads_ / "L_T.txt").native()}));
  EXPECT_EQ(content("L_P/a"), kA);
  EXPECT_TRUE(content("L_P/sub/b") == kB);
  EXPECT_EQ(content("L_T.txt"), "");
  EXPECT_EQ(sent_back_, (std::vector<Frame>{Frame{Frame::Ok{"t1", 0}}, Frame{Frame::Ok{"t1", 1}},
                                            Frame{Frame::Ok{"t1", 2}}}));
  // done.log holds one index per line, in the order the files were recorded.
  EXPECT_EQ(*platform::read_file(partial_ / "done.log", 100), "0\n1\n2\n");
  EXPECT_EQ(transfer.done, (DoneSet{0, 1, 2}));
  EXPECT_EQ(reported<TransferProgress::FileDone>().size(), 3U);
  std::uint64_t bytes = 0;
  for (const auto& b : reported<TransferProgress::Bytes>()) bytes += b.count;
  EXPECT_EQ(bytes, kA.size() + kB.size());
  std::vector<std::string> current;
  for (const auto& c : reported<TransferProgress::CurrentFile>()) current.push_back(c.path);
  EXPECT_EQ(current, (std::vector<std::string>{"P/a", "P/sub/b", "T.txt"}));
}

// With indices 0, 1 and 2 already done, the phase returns kDone without reading anything and sends
// nothing back.
TEST_F(ReceiveFilesTest, EndsAtOnceWhenEveryFileIsHeld) {
  AcceptedTransfer transfer = accepted(sample_offer(), {0, 1, 2});
  EXPECT_EQ(run(transfer, {}).kind, TransferOutcome::Kind::kDone);
  EXPECT_TRUE(sent_back_.empty());
}

TEST_F(ReceiveFilesTest, AnswersEachViolationWithAProtocolError) {
  struct Case {
    const char* what;
    std::vector<Script> script;
    DoneSet done;
    std::string message;
  };
  // This is the right digest in upper-case hex. The done frame carries the digest as lower-case
  // hex text, so the test expects this one to count as a mismatch.
  std::string upper = sha256_hex(kA);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Offset 4 is past P/a's 3 bytes. "abcd" is one byte more than those 3. "short file" sends 2 of
  // them. Index 3 does not exist among the three files.
  const Case cases[] = {
      {"unknown index", {begin(3)}, {}, "unknown file index"},
      {"data before begin", {data("x")}, {}, "file data outside a file"},
      {"second begin", {begin(0), begin(1)}, {}, "unexpected file start"},
      {"offset past the size", {begin(0, 4)}, {}, "unexpected file start"},
      {"begin of a finished file", {begin(0)}, {0}, "unexpected file start"},
      {"one byte too many", {begin(0), data("abcd")}, {}, "more data than the offered size"},
      {"done of another file", {begin(0), data(kA), done(1, kA)}, {}, "unexpected end of file"},
      {"done without begin", {done(0, kA)}, {}, "unexpected end of file"},
      {"short file", {begin(0), data("ab"), done(0, "ab")}, {}, "file payload truncated"},
      {"upper-case digest",
       {begin(0), data(kA), frame(Frame{Frame::Done{"t1", 0, upper}})},
       {},
       "checksum mismatch for P/a"},
      {"ok from the sender", {frame(Frame{Frame::Ok{"t1", 0}})}, {}, "unexpected frame"},
      {"a second offer", {frame(Frame{Frame::Offer{sample_offer()}})}, {}, "unexpected frame"},
  };
  for (const Case& c : cases) {
    AcceptedTransfer transfer = accepted(sample_offer(), c.done);
    EXPECT_EQ(run(transfer, c.script), TransferOutcome::failed(c.message)) << c.what;
    EXPECT_EQ(sent_back_, (std::vector<Frame>{Frame{Frame::Error{"protocol", c.message}}}))
        << c.what;
  }
  // Checked once after the loop. The upper-case digest case is the last one that writes 0.part,
  // and its mismatch removes it.
  EXPECT_FALSE(fs::exists(partial_ / "0.part")) << "a part that failed its digest is deleted";
}

// Each case finishes file 0 first, so its ok is the only frame sent back. The sender's complete,
// cancel or error ends the phase with no reply frame.
TEST_F(ReceiveFilesTest, EndsWithoutAFrameWhenTheSenderEndsIt) {
  const std::pair<Frame, TransferOutcome> cases[] = {
      {Frame{Frame::Complete{"t1"}}, TransferOutcome::failed("transfer ended prematurely")},
      {Frame{Frame::Cancel{{"t1", std::nullopt}}}, TransferOutcome::canceled("canceled by sender")},
      {Frame{Frame::Cancel{{"t1", "changed my mind"}}},
       TransferOutcome::canceled("changed my mind")},
      {Frame{Frame::Error{"protocol", "disk full"}}, TransferOutcome::failed("disk full")},
  };
  for (const auto& [last, outcome] : cases) {
    AcceptedTransfer transfer = accepted(sample_offer());
    EXPECT_EQ(run(transfer, {begin(0), data(kA), done(0, kA), frame(last)}), outcome);
    EXPECT_EQ(sent_back_, (std::vector<Frame>{Frame{Frame::Ok{"t1", 0}}}));
  }
}

TEST_F(ReceiveFilesTest, ASenderThatStopsSendingInterruptsTheTransfer) {
  AcceptedTransfer transfer = accepted(sample_offer());
  transfer.idle_limit = std::chrono::hours(1);
  // The limit is cut short once data has arrived, so the wait that passes it is the one
  // after the data, however slowly the sender's first frames come.
  on_progress_ = [&transfer](const TransferProgress& p) {
    if (std::holds_alternative<TransferProgress::Bytes>(p.value)) {
      // The test expects the next wait to use the new 1 ms limit, so the wait after the data is
      // the one that times out.
      transfer.idle_limit = std::chrono::milliseconds(1);
    }
  };
  // The first 1000 of file 1's 150'000 bytes.
  std::string held = kB.substr(0, 1000);
  EXPECT_EQ(run(transfer, {begin(1), data(held)}),
            TransferOutcome::interrupted("the sender stopped sending"));
  EXPECT_TRUE(*platform::read_file(partial_ / "1.part", 1 << 20) == held)
      << "what arrived is written out for the next attempt";
  EXPECT_TRUE(sent_back_.empty());
}

TEST_F(ReceiveFilesTest, ResumesACutFileFromItsPartByteIdentical) {
  AcceptedTransfer first = accepted(sample_offer());
  std::string held = kB.substr(0, 70'000);
  // hang_up ends the sender's writing side after the 70'000 bytes, so the receiver sees the
  // connection close in the middle of file 1.
  TransferOutcome cut = run(first, {begin(0), data(kA), done(0, kA), begin(1), data(held)},
                            /*hang_up=*/true);
  EXPECT_EQ(cut, TransferOutcome::interrupted("connection closed"));
  EXPECT_TRUE(*platform::read_file(partial_ / "1.part", 1 << 20) == held)
      << "what arrived before the cut is written out";

  // first.done now holds index 0, so only files 1 and 2 remain. Their begin at 70'000 matches the
  // part file's length.
  AcceptedTransfer second = accepted(sample_offer(), first.done);
  TransferOutcome resumed = run(second, {begin(1, held.size()), data(kB.substr(held.size())),
                                         done(1, kB), begin(2), done(2, "")});
  EXPECT_EQ(resumed.kind, TransferOutcome::Kind::kDone);
  EXPECT_TRUE(content("L_P/sub/b") == kB);
  EXPECT_EQ(content("L_P/a"), kA);
}

TEST_F(ReceiveFilesTest, ReportsACorruptedPieceAsAChecksumMismatch) {
  AcceptedTransfer transfer = accepted(sample_offer());
  std::string corrupted = kB;
  // The sizes still match, so only the digest can catch the flipped bit, and the file never
  // reaches its place.
  corrupted[100'000] ^= 1;
  EXPECT_EQ(run(transfer, {begin(1), data(corrupted), done(1, kB)}),
            TransferOutcome::failed("checksum mismatch for P/sub/b"));
  EXPECT_FALSE(fs::exists(downloads_ / "L_P/sub/b"));
}

TEST_F(ReceiveFilesTest, LocalCancelTellsTheSender) {
  AcceptedTransfer transfer = accepted(sample_offer());
  // Cancels at the first Bytes report, in the middle of file 1.
  on_progress_ = [this](const TransferProgress& p) {
    if (std::holds_alternative<TransferProgress::Bytes>(p.value)) cancel_.cancel();
  };
  EXPECT_EQ(run(transfer, {begin(1), data(kB.substr(0, 1000))}),
            TransferOutcome::canceled("canceled"));
  EXPECT_EQ(sent_back_, (std::vector<Frame>{Frame{Frame::Cancel{{"t1", "canceled by receiver"}}}}));
}

TEST_F(ReceiveFilesTest, SavesATopLevelFileNextToOneThatTookItsNameAndRecordsIt) {
  // L_T.txt already belongs to someone else, so the received T.txt is expected at L_T__2.txt, the
  // first free "__{n}" name.
  fs::create_directories(downloads_);
  std::ofstream(downloads_ / "L_T.txt") << "someone else's";
  wire::Offer offer{
      "t1", {{"T.txt", false}, {"U.txt", false}}, {{"T.txt", 3}, {"U.txt", 1}}, {}, 4};
  // Partial metadata written in advance. After the rename, its entry for T.txt must name
  // L_T__2.txt.
  PartialMeta meta{"t1",
                   "sender",
                   {{"T.txt", 3}, {"U.txt", 1}},
                   {{"T.txt", "L_T.txt"}, {"U.txt", "L_U.txt"}},
                   5};
  ASSERT_TRUE(write_partial_meta(partial_, meta).ok());
  AcceptedTransfer transfer = accepted(offer);
  // The second file is left for a later attempt.
  TransferOutcome outcome =
      run(transfer, {begin(0), data("new"), done(0, "new"), expect_ok(0, [] {})}, true);
  EXPECT_EQ(outcome.kind, TransferOutcome::Kind::kInterrupted);
  EXPECT_EQ(content("L_T.txt"), "someone else's");
  EXPECT_EQ(content("L_T__2.txt"), "new");
  std::vector<TransferProgress::Paths> paths = reported<TransferProgress::Paths>();
  ASSERT_EQ(paths.size(), 1U);
  // The Paths report repeats every saved path: the renamed T entry and the unchanged U entry.
  EXPECT_EQ(paths[0].paths, (std::vector<std::string>{(downloads_ / "L_T__2.txt").native(),
                                                      (downloads_ / "L_U.txt").native()}));
  // A resume reports the name written, not the one another item holds.
  meta.tops[0].local = "L_T__2.txt";
  EXPECT_EQ(read_partial_meta(partial_), meta);
}

TEST_F(ReceiveFilesTest, PlacesAFileBesideOneThatStandsInItsFolder) {
  // The folder already exists and holds a file at a, so the received a goes beside it as a__2 and
  // the existing file stays.
  fs::create_directories(downloads_ / "L_P");
  std::ofstream(downloads_ / "L_P/a") << "mine";
  wire::Offer offer{"t1", {{"P", true}}, {{"P/a", 3}}, {"P"}, 3};
  AcceptedTransfer transfer = accepted(offer);
  TransferOutcome outcome = run(transfer, {begin(0), data("new"), done(0, "new")});
  EXPECT_EQ(outcome.kind, TransferOutcome::Kind::kDone);
  EXPECT_EQ(content("L_P/a"), "mine");
  EXPECT_EQ(content("L_P/a__2"), "new");
}

TEST_F(ReceiveFilesTest, KeepsFilesWhoseOfferedPathsCleanAlike) {
  // The test expects all three offered paths to map to L_P/a_b locally, each later file taking the
  // next free "__{n}" in index order.
  wire::Offer offer{"t1", {{"P", true}}, {{"P/a:b", 1}, {"P/a?b", 1}, {"P/../a_b", 1}}, {}, 3};
  AcceptedTransfer transfer = accepted(offer);
  TransferOutcome outcome = run(transfer, {begin(0), data("1"), done(0, "1"), begin(1), data("2"),
                                           done(1, "2"), begin(2), data("3"), done(2, "3")});
  EXPECT_EQ(outcome.kind, TransferOutcome::Kind::kDone);
  EXPECT_EQ(content("L_P/a_b"), "1");
  EXPECT_EQ(content("L_P/a_b__2"), "2");
  EXPECT_EQ(content("L_P/a_b__3"), "3");
}

TEST_F(ReceiveFilesTest, AcknowledgesAFileOnlyOnceItAndItsFolderAreSynced) {
  AcceptedTransfer transfer = accepted(sample_offer());
  std::mutex mutex;  // syncs run on the pool
  std::vector<fs::path> synced;
  // Records each synced path under the mutex, then does the real sync.
  transfer.sync = [&](int fd, const fs::path& path) {
    std::lock_guard lock(mutex);
    synced.push_back(path);
    return fsync_fd(fd, path);
  };
  // Builds a check to run when an ok arrives. Both the part file and the folder that received it
  // must already be synced. T.txt sits directly in downloads_, so that folder is the one synced
  // for it.
  auto were_synced = [&](std::vector<fs::path> paths) {
    return [&synced, &mutex, paths] {
      std::lock_guard lock(mutex);
      for (const fs::path& path : paths) {
        EXPECT_NE(std::find(synced.begin(), synced.end(), path), synced.end())
            << path << " was not synced before the ok";
      }
    };
  };
  // The sender waits for each ok before it goes on: the ok must come without more input.
  TransferOutcome outcome =
      run(transfer,
          {begin(0), data(kA), done(0, kA),
           expect_ok(0, were_synced({partial_ / "0.part", downloads_ / "L_P"})), begin(1), data(kB),
           done(1, kB), expect_ok(1, were_synced({partial_ / "1.part", downloads_ / "L_P/sub"})),
           begin(2), done(2, ""), expect_ok(2, were_synced({partial_ / "2.part", downloads_}))});
  EXPECT_EQ(outcome.kind, TransferOutcome::Kind::kDone);
}

TEST_F(ReceiveFilesTest, ReceivesOnWhileFilesAreSyncedAndAcknowledgesThemInOrder) {
  // Six files of 4 bytes each, 24 in all.
  constexpr std::uint32_t kFiles = 6;
  wire::Offer offer{"t1", {{"P", true}}, {}, {"P"}, 0};
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    offer.files.push_back({"P/f" + std::to_string(i), 4});
    offer.total += 4;
  }
  AcceptedTransfer transfer = accepted(offer);
  // The first file's sync waits until the receiver has begun the last file, so every later
  // file arrives while a sync is under way.
  std::promise<void> last_begun;
  std::shared_future<void> last_begun_seen = last_begun.get_future().share();
  // Blocks file 0's sync on a pool thread until the last file has begun. If receiving waited for
  // that sync, this would stall for the full 10 s and fail.
  transfer.sync = [last_begun_seen, first = partial_ / "0.part"](int fd, const fs::path& path) {
    if (path == first &&
        last_begun_seen.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the receiver did not begin the last file within 10 s of the first sync";
    }
    return fsync_fd(fd, path);
  };
  on_progress_ = [&](const TransferProgress& p) {
    const auto* current = std::get_if<TransferProgress::CurrentFile>(&p.value);
    // A CurrentFile report for P/f5 means the receiver reached the last file while file 0 was
    // still being synced.
    if (current != nullptr && current->path == "P/f" + std::to_string(kFiles - 1)) {
      last_begun.set_value();
    }
  };
  std::vector<Script> script;
  std::vector<Frame> oks;
  std::string log;
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    // Each content is 4 bytes, for example "f0!!", matching the offered size.
    std::string content = "f" + std::to_string(i) + "!!";
    script.insert(script.end(), {begin(i), data(content), done(i, content)});
    oks.push_back(Frame{Frame::Ok{"t1", i}});
    log += std::to_string(i) + "\n";
  }
  EXPECT_EQ(run(transfer, script).kind, TransferOutcome::Kind::kDone);
  // The oks arrive in index order even though the files were settled in batches while later ones
  // arrived.
  EXPECT_EQ(sent_back_, oks);
  EXPECT_EQ(*platform::read_file(partial_ / "done.log", 100), log);
  for (std::uint32_t i = 0; i < kFiles; ++i) {
    EXPECT_EQ(content("L_P/f" + std::to_string(i)), "f" + std::to_string(i) + "!!");
  }
}

}  // namespace
}  // namespace vq::transfer
