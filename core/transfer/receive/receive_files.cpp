#include "core/transfer/receive/receive_files.h"

#include <algorithm>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <set>
#include <utility>
#include <variant>

#include "core/async/race.h"
#include "core/async/spawn_blocking.h"
#include "core/platform/files.h"
#include "core/storage/filenames.h"
#include "core/storage/ids.h"
#include "core/transfer/protocol.h"
#include "core/transfer/receive/part_file.h"
#include "core/transfer/receive/settling.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;
using wire::Frame;

// Files received whole and not yet acknowledged, at the most, and the bytes of theirs still
// in memory: each holds its part file open, and its last bytes, until its batch syncs it.
// Past either the receiver waits for the batch before it reads on.
constexpr std::size_t kMaxUnsettledFiles = 256;
constexpr std::size_t kMaxUnsettledBytes = 16 * 1024 * 1024;

// How the data phase ended, before the sender is told anything about it.
struct Ending {
  enum class Kind : std::uint8_t {
    kOutcome,    // `outcome`, nothing more to say
    kViolation,  // the sender broke the protocol: error {code "protocol", `message`}
    kCanceled,   // the local cancel: cancel {tid, "canceled by receiver"}
  };
  Kind kind = Kind::kOutcome;
  TransferOutcome outcome;
  std::string message;

  static Ending of(TransferOutcome outcome) { return {Kind::kOutcome, std::move(outcome), {}}; }
  static Ending violation(std::string message) {
    return {Kind::kViolation, {}, std::move(message)};
  }
};

// How handling one message ended: nothing (go on), or how the data phase ends.
using Step = std::optional<Ending>;

std::vector<std::string> path_texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const fs::path& path : paths) texts.push_back(platform::path_text(path));
  return texts;
}

// The data phase of one transfer; lives in receive_files' frame.
class FileReceiver {
 public:
  FileReceiver(asio::any_io_executor ex, secure::SecureWriter& writer, AcceptedTransfer& transfer,
               const ProgressFn& progress, asio::thread_pool& pool)
      : writer_(writer),
        transfer_(transfer),
        progress_(progress),
        pool_(pool),
        settler_(std::move(ex), pool, transfer.download_dir, transfer.sync) {}

  // Receives until every offered file is acknowledged, or until the phase ends otherwise.
  asio::awaitable<Ending> receive(secure::SecureReader& reader, async::CancelToken cancel);

  // Closes the open part file without writing out its buffer, once its writes under way have
  // ended; then waits for the files still being settled, and records and acknowledges those
  // that were. Failures change nothing now.
  asio::awaitable<void> wind_down();

  TransferOutcome done() const { return TransferOutcome::done(path_texts(transfer_.saved_paths)); }

 private:
  bool all_done() const { return transfer_.done.size() == transfer_.offer.files.size(); }
  // How long the sender may stay quiet now: idle_limit once file data came, and while a file
  // resumes at an offset, both before its begin and after it: the sender reads and hashes what
  // we hold of it first, before its begin as ours does, or after it in the protocol's own
  // order. first_data_limit otherwise.
  std::chrono::milliseconds quiet_limit() const {
    bool resuming = part_ ? part_resumes_ : transfer_.resumes_at_offset;
    if (had_data_ || resuming) return transfer_.idle_limit;
    return std::min(transfer_.first_data_limit, transfer_.idle_limit);
  }
  // Whether some offered file has not arrived whole yet.
  bool expects_files() const {
    return transfer_.done.size() + pending_.size() < transfer_.offer.files.size();
  }
  const wire::OfferFile& file(std::uint32_t idx) const { return transfer_.offer.files[idx]; }

  // Ends the phase as interrupted with `text`, the open part file's buffer written out first
  // so that a resume covers it.
  asio::awaitable<Ending> interrupted(std::string text);
  // How the phase ends when its cancellation fired: as interrupted when the engine is
  // shutting down (the sender tries again later), else as canceled by the user.
  asio::awaitable<Ending> stopped();
  asio::awaitable<Step> on_message(secure::Incoming& incoming);
  asio::awaitable<Step> on_data(std::span<const std::uint8_t> bytes);
  asio::awaitable<Step> on_begin(const Frame::Begin& begin);
  asio::awaitable<Step> on_done(const Frame::Done& done);
  // Records the files of a settled batch in done.log and acknowledges them, in order.
  asio::awaitable<Step> acknowledge(SettledBatch batch);

  secure::SecureWriter& writer_;
  AcceptedTransfer& transfer_;
  const ProgressFn& progress_;
  asio::thread_pool& pool_;
  std::optional<PartFile> part_;  // the file being received, between begin and done
  std::uint32_t part_idx_ = 0;
  bool part_resumes_ = false;  // the open file began at an offset above 0
  Settler settler_;
  std::set<std::uint32_t> pending_;  // received whole, handed to the settler, not yet acknowledged
  bool had_data_ = false;            // some file data arrived in this attempt
};

asio::awaitable<Ending> FileReceiver::receive(secure::SecureReader& reader,
                                              async::CancelToken cancel) {
  using asio::experimental::awaitable_operators::operator||;
  reader.use_large_input();
  while (!all_done()) {
    // A batch that ended is acknowledged before the next message; one still running is waited
    // for when nothing else is to come, or when enough files wait behind it.
    if (settler_.running() &&
        (settler_.ended() || !expects_files() || settler_.size() >= kMaxUnsettledFiles ||
         settler_.bytes() >= kMaxUnsettledBytes)) {
      if (!settler_.ended()) {
        bool ended = co_await async::until_cancelled(cancel, settler_.wait());
        if (!ended) co_return co_await stopped();
      }
      // Named, not made inside the co_await: the g++ 12 co_await workaround (CMakeLists.txt).
      SettledBatch batch = settler_.take();
      if (Step end = co_await acknowledge(std::move(batch))) co_return std::move(*end);
      continue;
    }
    std::optional<Result<std::optional<secure::Incoming>>> next;
    // An item already read needs no race with the cancel: a race per item costs as much as
    // opening it.
    if (!cancel.is_cancelled()) {
      Result<std::optional<secure::Incoming>> buffered = reader.take_buffered();
      if (!buffered.ok() || buffered->has_value()) next = std::move(buffered);
    }
    if (!next && settler_.running() && !cancel.is_cancelled()) {
      // The oks of a batch go out as soon as it ends, also while the sender is quiet: a
      // sender may wait for them. Waiting for input takes none, so the race loses nothing.
      // Named: the g++ 12 co_await workaround (CMakeLists.txt).
      auto race = settler_.wait() || reader.wait_readable() || cancel.cancelled();
      auto first = co_await std::move(race);
      if (first.index() == 0) continue;
    }
    if (!next) {
      // A sender that stops sending must not hold the transfer, its files and its slot for
      // good; what it sent so far stays for its next attempt. The message being read when the
      // limit passes is lost with the connection, which is given up.
      std::optional<std::optional<Result<std::optional<secure::Incoming>>>> waited =
          co_await async::with_timeout(quiet_limit(),
                                       async::until_cancelled(cancel, reader.recv_message()));
      if (!waited) co_return co_await interrupted("the sender stopped sending");
      next = std::move(*waited);
    }
    if (!next) co_return co_await stopped();
    if (!next->ok() || !next->value()) {
      // Named, not made inside the co_await: the g++ 12 co_await workaround (CMakeLists.txt).
      std::string why = next->ok() ? "connection closed" : error_text(next->status());
      co_return co_await interrupted(std::move(why));
    }
    if (Step end = co_await on_message(*next->value())) co_return std::move(*end);
  }
  co_return Ending::of(done());
}

asio::awaitable<Ending> FileReceiver::interrupted(std::string text) {
  if (part_) static_cast<void>(co_await part_->flush(pool_));
  part_.reset();
  co_return Ending::of(TransferOutcome::interrupted(std::move(text)));
}

asio::awaitable<Ending> FileReceiver::stopped() {
  if (transfer_.stop.is_cancelled()) co_return co_await interrupted("shutting down");
  co_return Ending{Ending::Kind::kCanceled, {}, {}};
}

asio::awaitable<Step> FileReceiver::on_message(secure::Incoming& incoming) {
  if (const secure::Data* data = std::get_if<secure::Data>(&incoming)) {
    co_return co_await on_data(data->bytes);
  }
  Frame::Variant& frame = std::get<Frame>(incoming).value;
  if (const auto* begin = std::get_if<Frame::Begin>(&frame)) co_return co_await on_begin(*begin);
  if (const auto* done = std::get_if<Frame::Done>(&frame)) co_return co_await on_done(*done);
  if (std::holds_alternative<Frame::Complete>(frame)) {
    co_return Ending::of(TransferOutcome::failed("transfer ended prematurely"));
  }
  if (const auto* canceled = std::get_if<Frame::Cancel>(&frame)) {
    co_return Ending::of(TransferOutcome::canceled(default_cancel_reason(canceled->reason)));
  }
  if (const auto* error = std::get_if<Frame::Error>(&frame)) {
    co_return Ending::of(TransferOutcome::failed(error->message));
  }
  co_return Ending::violation("unexpected frame");
}

asio::awaitable<Step> FileReceiver::on_data(std::span<const std::uint8_t> bytes) {
  if (!part_) co_return Ending::violation("file data outside a file");
  if (bytes.size() > file(part_idx_).size - part_->size()) {
    co_return Ending::violation("more data than the offered size");
  }
  Status taken = co_await part_->append(pool_, bytes);
  if (!taken.ok()) {
    co_return Ending::of(TransferOutcome::failed("cannot write file: " + error_text(taken)));
  }
  progress_(TransferProgress{TransferProgress::Bytes{bytes.size()}});
  had_data_ = had_data_ || !bytes.empty();
  co_return std::nullopt;
}

asio::awaitable<Step> FileReceiver::on_begin(const Frame::Begin& begin) {
  if (begin.idx >= transfer_.offer.files.size()) co_return Ending::violation("unknown file index");
  if (part_ || transfer_.done.contains(begin.idx) || pending_.contains(begin.idx) ||
      begin.offset > file(begin.idx).size) {
    co_return Ending::violation("unexpected file start");
  }
  Result<PartFile> opened = co_await PartFile::open(
      pool_, transfer_.partial_folder / part_file_name(begin.idx), begin.offset);
  if (!opened.ok()) {
    co_return Ending::of(
        TransferOutcome::failed("cannot write file: " + error_text(opened.status())));
  }
  progress_(TransferProgress{TransferProgress::CurrentFile{file(begin.idx).rel}});
  part_.emplace(std::move(opened).value());
  part_idx_ = begin.idx;
  part_resumes_ = begin.offset > 0;
  co_return std::nullopt;
}

asio::awaitable<Step> FileReceiver::on_done(const Frame::Done& done) {
  if (!part_ || part_idx_ != done.idx) co_return Ending::violation("unexpected end of file");
  const wire::OfferFile& offered = file(done.idx);
  if (part_->size() != offered.size) co_return Ending::violation("file payload truncated");
  Result<PartFile::Tail> tail = co_await part_->complete();
  part_.reset();
  if (!tail.ok()) {
    co_return Ending::of(
        TransferOutcome::failed("cannot write file: " + error_text(tail.status())));
  }
  if (!transfer_.local_paths[done.idx]) co_return Ending::violation("file outside offered items");
  pending_.insert(done.idx);
  std::size_t held = tail->size();
  settler_.add(PendingFile{done.idx, [tail = std::move(tail).value()] { return tail.finish(); },
                           done.sha256, transfer_.partial_folder / part_file_name(done.idx),
                           *transfer_.local_paths[done.idx], held});
  co_return std::nullopt;
}

asio::awaitable<Step> FileReceiver::acknowledge(SettledBatch batch) {
  std::vector<std::uint32_t> placed;
  std::vector<std::pair<std::string, std::string>> renamed;  // top-level files: planned, saved
  for (const auto& [idx, rel] : batch.placed) {
    pending_.erase(idx);
    placed.push_back(idx);
    const fs::path& planned = *transfer_.local_paths[idx];
    if (rel == planned) continue;
    // A top-level file saved under another name: its entry follows it.
    for (fs::path& saved : transfer_.saved_paths) {
      if (saved == transfer_.download_dir / planned) {
        saved = transfer_.download_dir / rel;
        renamed.emplace_back(planned.native(), rel.native());
      }
    }
  }
  if (!renamed.empty()) {
    // The record keeps the name written, so that a resumed download reports that one.
    Status stored = co_await async::spawn_blocking(pool_, [this, &renamed] {
      for (const auto& [planned, saved] : renamed) {
        VQ_TRY(rename_in_partial_meta(transfer_.partial_folder, planned, saved));
      }
      return Status();
    });
    if (!stored.ok()) {
      co_return Ending::of(
          TransferOutcome::failed("cannot record progress: " + error_text(stored)));
    }
    progress_(TransferProgress{TransferProgress::Paths{path_texts(transfer_.saved_paths)}});
  }
  if (!placed.empty()) {
    Status recorded = append_done_log(transfer_.partial_folder, placed);
    if (!recorded.ok()) {
      co_return Ending::of(
          TransferOutcome::failed("cannot record progress: " + error_text(recorded)));
    }
    for (std::uint32_t idx : placed) {
      transfer_.done.insert(idx);
      progress_(TransferProgress{TransferProgress::FileDone{}});
    }
    // One write for the batch's oks.
    for (std::uint32_t idx : placed) {
      Status queued = writer_.queue_frame(Frame{Frame::Ok{transfer_.offer.tid, idx}});
      if (!queued.ok()) co_return Ending::of(TransferOutcome::interrupted(error_text(queued)));
    }
    // A sender that does not read its oks would otherwise hold this receive, and the
    // engine's shutdown waiting for it, for good.
    std::optional<Status> sent =
        co_await async::with_timeout(transfer_.idle_limit, writer_.flush());
    if (!sent) co_return co_await interrupted("the sender stopped reading");
    if (!sent->ok()) co_return Ending::of(TransferOutcome::interrupted(error_text(*sent)));
  }
  if (const std::optional<SettleFailure>& failure = batch.failure) {
    pending_.clear();
    const std::string& rel = file(failure->idx).rel;
    if (failure->kind == SettleFailure::Kind::kMismatch) {
      co_return Ending::violation("checksum mismatch for " + rel);
    }
    if (failure->kind == SettleFailure::Kind::kPlace) {
      co_return Ending::violation("cannot save " + rel + ": " + error_text(failure->error));
    }
    co_return Ending::of(
        TransferOutcome::failed("cannot write file: " + error_text(failure->error)));
  }
  co_return std::nullopt;
}

asio::awaitable<void> FileReceiver::wind_down() {
  if (part_) co_await part_->abandon();
  part_.reset();
  while (settler_.running()) {
    co_await settler_.wait();
    SettledBatch batch = settler_.take();
    static_cast<void>(co_await acknowledge(std::move(batch)));
  }
}

}  // namespace

std::string default_cancel_reason(const std::optional<std::string>& reason) {
  return reason ? *reason : "canceled by sender";
}

asio::awaitable<TransferOutcome> receive_files(
    secure::SecureReader& reader, secure::SecureWriter& writer, AcceptedTransfer& transfer,
    async::CancelToken cancel, const ProgressFn& progress, asio::thread_pool& pool) {
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  FileReceiver receiver(ex, writer, transfer, progress, pool);
  Ending ending = co_await receiver.receive(reader, cancel);
  // Files verified before the end are placed and acknowledged before the end is told.
  co_await receiver.wind_down();
  switch (ending.kind) {
    case Ending::Kind::kOutcome:
      break;
    case Ending::Kind::kViolation:
      co_return co_await protocol_error(writer, std::move(ending.message));
    case Ending::Kind::kCanceled: {
      Frame cancel_frame{Frame::Cancel{{transfer.offer.tid, "canceled by receiver"}}};
      co_await send_final_frame(writer, cancel_frame);
      co_return TransferOutcome::canceled("canceled");
    }
  }
  co_return std::move(ending.outcome);
}

}  // namespace vq::transfer
