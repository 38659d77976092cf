#include "core/transfer/send/sender.h"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/race.h"
#include "core/async/semaphore.h"
#include "core/async/spawn.h"
#include "core/async/unbounded_channel.h"
#include "core/storage/ids.h"
#include "core/transfer/protocol.h"
#include "core/transfer/send/file_feed.h"

namespace vq::transfer {

namespace {

using Progress = TransferProgress;
using Frame = wire::Frame;

// Frames of the receiver read ahead of the run, at the most. The run takes them as it queues
// each batch and while it waits for a write, and a sound receiver sends an ok per file of a
// batch at the most, so it never waits on this; one that floods us while the run is busy
// elsewhere waits in its own socket buffers instead of our memory.
constexpr std::size_t kMaxUnreadReplies = 4 * kFeedMaxFiles;
// The largest frame a receiver sends after its answer to the offer: an ok, a cancel, or an
// error with its message. The answer itself may list every file.
constexpr std::size_t kMaxReplyJson = 64 * 1024;

// One item of the receiver, holding its room among the kMaxUnreadReplies until it is dropped.
struct ReplyItem {
  Result<Frame> item;
  std::shared_ptr<async::AsyncSemaphore> room_of;  // declared first, so it outlives `room`
  async::AsyncSemaphore::Permit room;
};
using Replies = async::UnboundedChannel<ReplyItem>;

constexpr std::string_view kNoAnswer = "the other side stopped responding";
constexpr std::string_view kClosed = "connection closed";

// The connection's reader: hands every frame of the receiver to the run, in order, until the
// stream ends or fails (the last item then says why) or the run has gone. It reads on only
// while the run has fewer than kMaxUnreadReplies items to look at.
asio::awaitable<void> connection_reader(secure::SecureReader reader, Replies::Sender replies) {
  auto room = std::make_shared<async::AsyncSemaphore>(kMaxUnreadReplies);
  for (bool answered = false;; answered = true) {
    if (answered) reader.set_frame_limit(kMaxReplyJson);
    async::AsyncSemaphore::Permit permit = co_await room->acquire();
    Result<std::optional<Frame>> frame = co_await reader.recv_frame();
    if (!frame.ok()) {
      replies.send(ReplyItem{frame.status(), room, std::move(permit)});
      co_return;
    }
    if (!frame->has_value()) {
      Status closed = Status::io(ErrorKind::kUnexpectedEof, std::string(kClosed));
      replies.send(ReplyItem{std::move(closed), room, std::move(permit)});
      co_return;
    }
    if (!replies.send(ReplyItem{std::move(**frame), room, std::move(permit)})) co_return;
  }
}

// Ends a helper task with the run: the reader, so a peer that keeps the connection open
// cannot keep it; the write stopper, so it does not outlive the run.
struct TaskGuard {
  async::AbortHandle task;
  ~TaskGuard() { task.abort(); }
};

// Fires `stop` once `grace` has passed since `token` fired. A write under way when the send is
// canceled thus gets the time to end whole, and the cancel notice can follow it; otherwise
// the receiver would see a message cut short, and take the end for an interruption.
asio::awaitable<void> stop_writes_after_cancel(async::CancelToken token, async::CancelToken stop,
                                               std::chrono::milliseconds grace) {
  co_await token.cancelled();
  co_await async::sleep_for(grace);
  stop.cancel();
}

// What a wait for the receiver brought.
struct Reply {
  enum class Kind : std::uint8_t { kFrame, kCanceled, kInterrupted };
  Kind kind = Kind::kFrame;
  Frame frame;
  std::string text;  // kInterrupted
};

// The working state of one run; lives in send_transfer's frame.
class SendRun {
 public:
  SendRun(secure::SecureWriter& writer, const OutgoingJob& job, async::CancelToken token,
          async::CancelToken write_stop, ProgressFn progress, SenderLimits limits,
          Replies::Receiver replies)
      : writer_(writer),
        job_(job),
        token_(std::move(token)),
        write_stop_(std::move(write_stop)),
        progress_(std::move(progress)),
        limits_(limits),
        replies_(std::move(replies)) {}

  asio::awaitable<TransferOutcome> run(asio::thread_pool& pool);

 private:
  // Where queuing one batch of the feed stopped.
  struct Queued {
    std::optional<TransferOutcome> end;  // the run ends with this; the batch is not written
    bool canceled = false;               // the token fired: the run ends as canceled
  };
  // A file of the feed: the job's index, and where its sending starts.
  struct Planned {
    std::uint32_t idx;
    std::uint64_t offset;
  };

  asio::awaitable<std::optional<TransferOutcome>> offer();
  asio::awaitable<std::optional<TransferOutcome>> stream_files(asio::thread_pool& pool);
  // Queues the frames and data of `batch`, reporting as it goes, until its end or a reason
  // to stop; writes nothing.
  Queued queue_batch(const FeedBatch& batch);
  // A queue that failed: the connection is as good as after a failed write.
  static Queued interrupted(const Status& error) {
    return Queued{TransferOutcome::interrupted(error_text(error)), false};
  }
  // Waits until the batch written behind the run has been taken whole, taking the receiver's
  // frames as they come: nullopt to go on; otherwise how the run ends.
  asio::awaitable<std::optional<TransferOutcome>> until_written();
  asio::awaitable<std::optional<TransferOutcome>> await_oks();

  // nullopt once `op` wrote its message; otherwise how the run ends.
  asio::awaitable<std::optional<TransferOutcome>> write(asio::awaitable<Status> op);
  // How the run ends after a failed write: as the receiver's last frame says, else interrupted
  // with `text`.
  asio::awaitable<TransferOutcome> after_write_failure(std::string text);
  // The next item from the receiver within `limit`, unless the token fires first.
  asio::awaitable<Reply> recv_reply(std::chrono::milliseconds limit);
  // Judges a frame that arrives after the accept: nullopt to go on.
  std::optional<TransferOutcome> handle_receiver_frame(const Frame& frame);
  // Handles every item already waiting, without waiting for more.
  std::optional<TransferOutcome> take_waiting_replies();
  // Tells the receiver, if it still listens, and ends the run as canceled.
  asio::awaitable<TransferOutcome> canceled();
  // Sends `frame` as the last word, within final_frame. `frame` must outlive the awaitable.
  asio::awaitable<void> send_last(const Frame& frame);

  secure::SecureWriter& writer_;
  const OutgoingJob& job_;
  async::CancelToken token_;
  async::CancelToken write_stop_;  // fires a grace period after token_
  ProgressFn progress_;
  SenderLimits limits_;
  Replies::Receiver replies_;
  std::unordered_set<std::uint32_t> skip_;                   // files the receiver holds whole
  std::unordered_map<std::uint32_t, std::uint64_t> resume_;  // bytes it holds of others
  std::unordered_set<std::uint32_t> pending_oks_;            // done sent, ok not yet received
  std::vector<Planned> planned_;                             // by position in the feed
  std::optional<std::size_t> reported_;  // the position of the file last named by CurrentFile
};

asio::awaitable<TransferOutcome> SendRun::run(asio::thread_pool& pool) {
  if (auto end = co_await offer()) co_return std::move(*end);
  if (auto end = co_await stream_files(pool)) co_return std::move(*end);
  if (auto end = co_await await_oks()) co_return std::move(*end);
  Frame complete{Frame::Complete{job_.tid}};
  co_await send_last(complete);
  co_return TransferOutcome::done();
}

asio::awaitable<std::optional<TransferOutcome>> SendRun::offer() {
  Frame offer{Frame::Offer{offer_of(job_)}};
  if (auto end = co_await write(writer_.send_frame(offer))) co_return end;
  progress_(Progress{Progress::State{api::TransferState::kWaiting}});

  Reply reply = co_await recv_reply(limits_.offer_reply);
  if (reply.kind == Reply::Kind::kCanceled) co_return co_await canceled();
  if (reply.kind == Reply::Kind::kInterrupted) co_return TransferOutcome::interrupted(reply.text);
  const Frame::Variant& answer = reply.frame.value;
  if (const auto* reject = std::get_if<Frame::Reject>(&answer)) {
    co_return TransferOutcome::rejected(reject->reason.value_or("declined"));
  }
  if (const auto* cancel = std::get_if<Frame::Cancel>(&answer)) {
    co_return TransferOutcome::canceled(cancel->reason.value_or("canceled by receiver"));
  }
  if (const auto* error = std::get_if<Frame::Error>(&answer)) {
    co_return TransferOutcome::failed(error->message);
  }
  const auto* accept = std::get_if<Frame::Accept>(&answer);
  if (accept == nullptr) co_return TransferOutcome::failed("unexpected reply to offer");

  // Indices beyond the job name no file and are dropped; a later resume point for the same
  // file replaces an earlier one.
  for (std::uint32_t idx : accept->skip) {
    if (idx < job_.files.size()) skip_.insert(idx);
  }
  for (const wire::ResumePoint& point : accept->resume) resume_[point.idx] = point.offset;
  std::uint64_t held = 0;
  for (std::uint32_t idx = 0; idx < job_.files.size(); ++idx) {
    std::uint64_t size = job_.files[idx].size;
    if (skip_.contains(idx)) {
      held += size;
    } else if (auto point = resume_.find(idx); point != resume_.end()) {
      held += std::min(size, point->second);
    }
  }
  progress_(Progress{Progress::Start{static_cast<std::uint32_t>(skip_.size()), held}});
  progress_(Progress{Progress::State{api::TransferState::kActive}});
  co_return std::nullopt;
}

asio::awaitable<std::optional<TransferOutcome>> SendRun::stream_files(asio::thread_pool& pool) {
  std::vector<FeedFile> plan;
  for (std::uint32_t idx = 0; idx < job_.files.size(); ++idx) {
    if (skip_.contains(idx)) continue;
    const ScannedFile& file = job_.files[idx];
    auto point = resume_.find(idx);
    std::uint64_t offset = point == resume_.end() ? 0 : std::min(file.size, point->second);
    plan.push_back(FeedFile{file.abs, offset, file.size});
    planned_.push_back(Planned{idx, offset});
  }
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  FileFeed feed = FileFeed::start(ex, pool, std::move(plan));
  writer_.write_behind_on(pool);

  while (std::optional<FeedBatch> batch = co_await feed.next()) {
    Queued queued = queue_batch(*batch);
    // Sealed now, beside the write of the batch before, and whichever way the run goes on:
    // nothing then holds on to the batch's bytes once it is given back or dropped.
    writer_.seal_queued();
    // The cancel notice goes out after what was queued, if the receiver still takes it.
    if (queued.canceled) co_return co_await canceled();
    // The receiver ended the transfer, or the connection failed: nothing more goes out.
    if (queued.end) co_return std::move(queued.end);
    // One write for the whole batch, which goes on while the next batch is queued and sealed.
    if (auto end = co_await until_written()) co_return end;
    if (auto end = co_await write(writer_.flush(secure::Write::kBehind))) co_return end;
    if (const std::optional<FeedFailure>& failure = batch->failure) {
      const std::string& rel = job_.files[planned_[failure->file].idx].rel;
      if (reported_ != failure->file) progress_(Progress{Progress::CurrentFile{rel}});
      if (failure->kind == FeedFailure::Kind::kChanged) {
        co_return TransferOutcome::failed("file changed while sending: " + rel);
      }
      co_return TransferOutcome::failed("cannot read " + rel + ": " + error_text(failure->error));
    }
    feed.give_back(std::move(*batch));
  }
  co_return std::nullopt;
}

SendRun::Queued SendRun::queue_batch(const FeedBatch& batch) {
  for (const FeedSegment& segment : batch.segments) {
    std::uint32_t idx = planned_[segment.file].idx;
    if (segment.first) {
      progress_(Progress{Progress::CurrentFile{job_.files[idx].rel}});
      reported_ = segment.file;
      Frame begin{Frame::Begin{job_.tid, idx, planned_[segment.file].offset}};
      if (Status st = writer_.queue_frame(begin); !st.ok()) return interrupted(st);
    }
    if (segment.length > 0) {
      if (Status st = writer_.queue_data(batch.bytes(segment)); !st.ok()) {
        return interrupted(st);
      }
      progress_(Progress{Progress::Bytes{segment.length}});
      if (token_.is_cancelled()) return Queued{std::nullopt, true};
      if (auto end = take_waiting_replies()) return Queued{std::move(end), false};
    }
    if (segment.digest) {
      Frame done{Frame::Done{job_.tid, idx, storage::to_hex_32(*segment.digest)}};
      if (Status st = writer_.queue_frame(done); !st.ok()) return interrupted(st);
      pending_oks_.insert(idx);
    }
  }
  return Queued{};
}

asio::awaitable<std::optional<TransferOutcome>> SendRun::until_written() {
  using asio::experimental::awaitable_operators::operator||;
  // Frames that come meanwhile do not put the limit off: only the write's progress would.
  const auto deadline = std::chrono::steady_clock::now() + limits_.write_stall;
  for (;;) {
    if (auto end = take_waiting_replies()) co_return end;
    if (replies_.closed()) co_return TransferOutcome::interrupted(std::string(kClosed));
    // Neither wait takes anything, so the one that loses the race loses nothing.
    auto written_or_replied = writer_.wait_writable() || replies_.ready();
    auto in_time = async::with_timeout(deadline - std::chrono::steady_clock::now(),
                                       std::move(written_or_replied));
    std::optional<std::optional<std::variant<std::monostate, std::monostate>>> woke =
        co_await async::until_cancelled(write_stop_, std::move(in_time));
    if (!woke) {
      // The write had its grace to end whole; the cancel notice cannot follow it now.
      writer_.abandon_write_behind();
      co_return co_await canceled();
    }
    if (!*woke) co_return TransferOutcome::interrupted(std::string(kNoAnswer));
    if ((*woke)->index() == 0) co_return std::nullopt;
  }
}

asio::awaitable<std::optional<TransferOutcome>> SendRun::await_oks() {
  while (!pending_oks_.empty()) {
    Reply reply = co_await recv_reply(limits_.ok_wait);
    if (reply.kind == Reply::Kind::kCanceled) co_return co_await canceled();
    if (reply.kind == Reply::Kind::kInterrupted) co_return TransferOutcome::interrupted(reply.text);
    if (auto end = handle_receiver_frame(reply.frame)) co_return end;
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<TransferOutcome>> SendRun::write(asio::awaitable<Status> op) {
  std::optional<std::optional<Status>> written = co_await async::until_cancelled(
      write_stop_, async::with_timeout(limits_.write_stall, std::move(op)));
  if (!written) co_return co_await canceled();
  if (!*written) co_return TransferOutcome::interrupted(std::string(kNoAnswer));
  const Status& status = **written;
  if (!status.ok()) co_return co_await after_write_failure(error_text(status));
  co_return std::nullopt;
}

asio::awaitable<TransferOutcome> SendRun::after_write_failure(std::string text) {
  // A receiver that ends the transfer sends cancel or error and closes, and our next write
  // then fails before the reader has handed that frame on; taken for an interruption, it
  // would make the job try again. The reader ends soon after, with the connection.
  for (;;) {
    Reply reply = co_await recv_reply(limits_.final_frame);
    if (reply.kind == Reply::Kind::kCanceled) co_return co_await canceled();
    if (reply.kind == Reply::Kind::kInterrupted) {
      co_return TransferOutcome::interrupted(std::move(text));
    }
    if (auto end = handle_receiver_frame(reply.frame)) co_return std::move(*end);
  }
}

asio::awaitable<Reply> SendRun::recv_reply(std::chrono::milliseconds limit) {
  std::optional<bool> arrived =
      co_await async::until_cancelled(token_, async::with_timeout(limit, replies_.ready()));
  if (!arrived) co_return Reply{Reply::Kind::kCanceled, {}, {}};
  if (!*arrived) co_return Reply{Reply::Kind::kInterrupted, {}, std::string(kNoAnswer)};
  std::optional<ReplyItem> got = replies_.try_recv();
  if (!got) co_return Reply{Reply::Kind::kInterrupted, {}, std::string(kClosed)};
  Result<Frame>& item = got->item;
  if (!item.ok()) co_return Reply{Reply::Kind::kInterrupted, {}, error_text(item.status())};
  co_return Reply{Reply::Kind::kFrame, std::move(*item), {}};
}

std::optional<TransferOutcome> SendRun::handle_receiver_frame(const Frame& frame) {
  if (const auto* ok = std::get_if<Frame::Ok>(&frame.value)) {
    if (pending_oks_.erase(ok->idx) > 0) progress_(Progress{Progress::FileDone{}});
    return std::nullopt;
  }
  if (const auto* cancel = std::get_if<Frame::Cancel>(&frame.value)) {
    return TransferOutcome::canceled(cancel->reason.value_or("canceled by receiver"));
  }
  if (const auto* error = std::get_if<Frame::Error>(&frame.value)) {
    return TransferOutcome::failed(error->message);
  }
  return TransferOutcome::failed("unexpected frame from receiver");
}

std::optional<TransferOutcome> SendRun::take_waiting_replies() {
  while (std::optional<ReplyItem> got = replies_.try_recv()) {
    if (!got->item.ok()) return TransferOutcome::interrupted(error_text(got->item.status()));
    if (auto end = handle_receiver_frame(*got->item)) return end;
  }
  return std::nullopt;
}

asio::awaitable<TransferOutcome> SendRun::canceled() {
  Frame cancel{Frame::Cancel{{job_.tid, "canceled by sender"}}};
  co_await send_last(cancel);
  co_return TransferOutcome::canceled("canceled");
}

asio::awaitable<void> SendRun::send_last(const Frame& frame) {
  // A write given up part-way leaves the writer refusing the shutdown's data; the end of the
  // connection then says the rest.
  (void)co_await async::with_timeout(limits_.final_frame, send_final_frame(writer_, frame));
}

}  // namespace

asio::awaitable<TransferOutcome> send_transfer(secure::SecureReader reader,
                                               secure::SecureWriter& writer, const OutgoingJob& job,
                                               async::CancelToken token, ProgressFn progress,
                                               SenderLimits limits, asio::thread_pool& pool) {
  auto [replies_tx, replies_rx] = Replies::create();
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  TaskGuard reader_task{async::spawn(ex, "transfer reader",
                                     connection_reader(std::move(reader), std::move(replies_tx)))};
  async::CancelToken write_stop;
  TaskGuard write_stopper{
      async::spawn(ex, "transfer write stopper",
                   stop_writes_after_cancel(token, write_stop, limits.final_frame))};
  SendRun run(writer, job, std::move(token), std::move(write_stop), std::move(progress), limits,
              std::move(replies_rx));
  TransferOutcome outcome = co_await run.run(pool);
  // A run that ended without waiting for the batch it was writing behind (the receiver ended
  // the transfer, or stopped taking our data) lets go of it, so that it does not hold the
  // connection for as long as the receiver keeps it open without reading.
  writer.abandon_write_behind();
  co_return outcome;
}

}  // namespace vq::transfer
