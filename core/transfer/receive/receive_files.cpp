#include "core/transfer/receive/receive_files.h"

#include <utility>
#include <variant>

#include "core/async/race.h"
#include "core/platform/files.h"
#include "core/storage/filenames.h"
#include "core/storage/ids.h"
#include "core/transfer/protocol.h"
#include "core/transfer/receive/part_file.h"
#include "core/transfer/receive/placement.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;
using wire::Frame;

// How handling one message ended: nothing (go on), or the transfer's outcome.
using Step = std::optional<TransferOutcome>;

std::vector<std::string> path_texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const fs::path& path : paths) texts.push_back(platform::path_text(path));
  return texts;
}

// The data phase of one transfer; lives in receive_files' frame.
class FileReceiver {
 public:
  FileReceiver(secure::SecureWriter& writer, AcceptedTransfer& transfer, const ProgressFn& progress,
               asio::thread_pool& pool)
      : writer_(writer), transfer_(transfer), progress_(progress), pool_(pool) {}

  bool all_done() const { return transfer_.done.size() == transfer_.offer.files.size(); }
  TransferOutcome done() const { return TransferOutcome::done(path_texts(transfer_.saved_paths)); }

  asio::awaitable<Step> on_data(std::span<const std::uint8_t> bytes);
  asio::awaitable<Step> on_begin(const Frame::Begin& begin);
  asio::awaitable<Step> on_done(const Frame::Done& done);

  // The connection ended: what is buffered goes to the part file, so a resume covers it.
  asio::awaitable<void> keep_what_arrived() {
    if (part_) static_cast<void>(co_await part_->flush(pool_));
    part_.reset();
  }
  // Closes the open part file without writing out its buffer.
  void drop_part() { part_.reset(); }

 private:
  const wire::OfferFile& file(std::uint32_t idx) const { return transfer_.offer.files[idx]; }
  // Moves the verified part file of `idx` to its place; on failure returns the message
  // "cannot save {rel}: {error}".
  std::optional<std::string> place(std::uint32_t idx, const fs::path& part_path);

  secure::SecureWriter& writer_;
  AcceptedTransfer& transfer_;
  const ProgressFn& progress_;
  asio::thread_pool& pool_;
  std::optional<PartFile> part_;  // the file being received, between begin and done
  std::uint32_t part_idx_ = 0;
};

asio::awaitable<Step> FileReceiver::on_data(std::span<const std::uint8_t> bytes) {
  if (!part_) co_return co_await protocol_error(writer_, "file data outside a file");
  if (bytes.size() > file(part_idx_).size - part_->size()) {
    co_return co_await protocol_error(writer_, "more data than the offered size");
  }
  Status taken = co_await part_->append(pool_, bytes);
  if (!taken.ok()) co_return TransferOutcome::failed("cannot write file: " + error_text(taken));
  progress_(TransferProgress{TransferProgress::Bytes{bytes.size()}});
  co_return std::nullopt;
}

asio::awaitable<Step> FileReceiver::on_begin(const Frame::Begin& begin) {
  if (begin.idx >= transfer_.offer.files.size()) {
    co_return co_await protocol_error(writer_, "unknown file index");
  }
  if (part_ || transfer_.done.contains(begin.idx) || begin.offset > file(begin.idx).size) {
    co_return co_await protocol_error(writer_, "unexpected file start");
  }
  Result<PartFile> opened = co_await PartFile::open(
      pool_, transfer_.partial_folder / part_file_name(begin.idx), begin.offset);
  if (!opened.ok()) {
    co_return TransferOutcome::failed("cannot write file: " + error_text(opened.status()));
  }
  progress_(TransferProgress{TransferProgress::CurrentFile{file(begin.idx).rel}});
  part_.emplace(std::move(opened).value());
  part_idx_ = begin.idx;
  co_return std::nullopt;
}

asio::awaitable<Step> FileReceiver::on_done(const Frame::Done& done) {
  if (!part_ || part_idx_ != done.idx) {
    part_.reset();
    co_return co_await protocol_error(writer_, "unexpected end of file");
  }
  const wire::OfferFile& offered = file(done.idx);
  if (part_->size() != offered.size) {
    co_return co_await protocol_error(writer_, "file payload truncated");
  }
  Result<crypto::Sha256Digest> digest = co_await part_->finish(pool_);
  part_.reset();
  if (!digest.ok()) {
    co_return TransferOutcome::failed("cannot write file: " + error_text(digest.status()));
  }
  fs::path part_path = transfer_.partial_folder / part_file_name(done.idx);
  // Byte for byte: a digest in upper case does not match.
  if (storage::to_hex_32(*digest) != done.sha256) {
    std::error_code ignored;
    fs::remove(part_path, ignored);
    co_return co_await protocol_error(writer_, "checksum mismatch for " + offered.rel);
  }
  if (!transfer_.local_paths[done.idx]) {
    co_return co_await protocol_error(writer_, "file outside offered items");
  }
  if (std::optional<std::string> failure = place(done.idx, part_path)) {
    co_return co_await protocol_error(writer_, std::move(*failure));
  }
  Status recorded = append_done_log(transfer_.partial_folder, done.idx);
  if (!recorded.ok()) {
    co_return TransferOutcome::failed("cannot record progress: " + error_text(recorded));
  }
  transfer_.done.insert(done.idx);
  progress_(TransferProgress{TransferProgress::FileDone{}});
  // Named, not made inside the co_await: the g++ 12 co_await workaround (CMakeLists.txt).
  Frame ok{Frame::Ok{transfer_.offer.tid, done.idx}};
  Status acknowledged = co_await secure::send_frame(writer_, ok);
  if (!acknowledged.ok()) co_return TransferOutcome::interrupted(error_text(acknowledged));
  co_return std::nullopt;
}

std::optional<std::string> FileReceiver::place(std::uint32_t idx, const fs::path& part_path) {
  fs::path rel = *transfer_.local_paths[idx];
  // A top-level file whose name was taken meanwhile (by a browser upload, or a download of the
  // same name while this one was interrupted) goes next to it rather than over it.
  bool top_level = !rel.has_parent_path();
  if (top_level && platform::entry_exists(transfer_.download_dir / rel)) {
    fs::path taken = transfer_.download_dir / rel;
    rel = storage::first_free_name(transfer_.download_dir, rel.native(), false, nullptr);
    for (fs::path& saved : transfer_.saved_paths) {
      if (saved == taken) saved = transfer_.download_dir / rel;
    }
  }
  Status placed = place_file_below(part_path, transfer_.download_dir, rel);
  if (!placed.ok()) {
    return "cannot save " + file(idx).rel + ": " + error_text(placed);
  }
  if (top_level && rel != *transfer_.local_paths[idx]) {
    progress_(TransferProgress{TransferProgress::Paths{path_texts(transfer_.saved_paths)}});
  }
  return std::nullopt;
}

}  // namespace

std::string default_cancel_reason(const std::optional<std::string>& reason) {
  return reason ? *reason : "canceled by sender";
}

asio::awaitable<TransferOutcome> receive_files(
    secure::SecureReader& reader, secure::SecureWriter& writer, AcceptedTransfer& transfer,
    async::CancelToken cancel, const ProgressFn& progress, asio::thread_pool& pool) {
  FileReceiver receiver(writer, transfer, progress, pool);
  while (!receiver.all_done()) {
    std::optional<Result<std::optional<secure::Incoming>>> next;
    // An item already read needs no race with the cancel: a race per item costs as much as
    // opening it.
    if (!cancel.is_cancelled()) {
      Result<std::optional<secure::Incoming>> buffered = secure::take_buffered(reader);
      if (!buffered.ok() || buffered->has_value()) next = std::move(buffered);
    }
    if (!next) next = co_await async::until_cancelled(cancel, secure::recv_message(reader, &pool));
    if (!next) {
      receiver.drop_part();
      Frame cancel_frame{Frame::Cancel{{transfer.offer.tid, "canceled by receiver"}}};
      co_await send_final_frame(writer, std::move(cancel_frame));
      co_return TransferOutcome::canceled("canceled");
    }
    if (!next->ok() || !next->value()) {
      co_await receiver.keep_what_arrived();
      co_return TransferOutcome::interrupted(next->ok() ? "connection closed"
                                                        : error_text(next->status()));
    }
    secure::Incoming& incoming = *next->value();
    Step step;
    if (const secure::Data* data = std::get_if<secure::Data>(&incoming)) {
      step = co_await receiver.on_data(data->bytes);
    } else {
      Frame::Variant& frame = std::get<Frame>(incoming).value;
      if (const auto* begin = std::get_if<Frame::Begin>(&frame)) {
        step = co_await receiver.on_begin(*begin);
      } else if (const auto* done = std::get_if<Frame::Done>(&frame)) {
        step = co_await receiver.on_done(*done);
      } else if (std::holds_alternative<Frame::Complete>(frame)) {
        step = TransferOutcome::failed("transfer ended prematurely");
      } else if (const auto* canceled = std::get_if<Frame::Cancel>(&frame)) {
        step = TransferOutcome::canceled(default_cancel_reason(canceled->reason));
      } else if (const auto* error = std::get_if<Frame::Error>(&frame)) {
        step = TransferOutcome::failed(error->message);
      } else {
        step = co_await protocol_error(writer, "unexpected frame");
      }
    }
    if (step) co_return std::move(*step);
  }
  co_return receiver.done();
}

}  // namespace vq::transfer
