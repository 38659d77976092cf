#include "core/transfer/receive/receive_transfer.h"

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/node/ids.h"
#include "core/platform/files.h"
#include "core/storage/filenames.h"
#include "core/transfer/protocol.h"
#include "core/transfer/receive/download_setup.h"
#include "core/transfer/receive/offer_decision.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/receive/receive_files.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;
using wire::Frame;

// Sends reject {tid, reason}; whether it arrives changes nothing for the caller.
asio::awaitable<void> send_reject(secure::SecureWriter& writer, std::string tid,
                                  std::string reason) {
  Frame reject{Frame::Reject{{std::move(tid), std::move(reason)}}};
  static_cast<void>(co_await secure::send_frame(writer, reject));
}

}  // namespace

std::uint64_t space_needed(std::uint64_t total, std::uint64_t held_bytes) {
  std::uint64_t still = total > held_bytes ? total - held_bytes : 0;
  std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  return still > max - FREE_SPACE_MARGIN ? max : still + FREE_SPACE_MARGIN;
}

asio::awaitable<TransferOutcome> receive_transfer(std::shared_ptr<node::Node> node,
                                                  secure::SecureReader& reader,
                                                  secure::SecureWriter& writer,
                                                  const wire::Offer& offer, ReceiveContext context,
                                                  OfferQuestion question, async::CancelToken cancel,
                                                  ProgressFn progress) {
  const fs::path& download_dir = context.download_dir;
  fs::path partial = partial_folder_path(download_dir, context.peer_id, offer.tid);

  // An earlier attempt of this offer is resumed without asking, unless another running
  // receive meanwhile holds one of its local names.
  Reservation reservation;
  std::optional<HeldData> held = find_held_data(partial, offer, context.peer_id);
  if (held &&
      !reserve_stored_names(context.reserved_paths, download_dir, held->names, reservation)) {
    remove_partial_folder(partial);
    held.reset();
  }
  bool resuming = held.has_value();

  Status folder = platform::create_directories(download_dir, 0777);
  if (!folder.ok()) {
    co_return TransferOutcome::failed("cannot create the download folder: " + error_text(folder));
  }
  // The test is skipped when the free space cannot be read.
  Result<std::uint64_t> available = platform::free_space(download_dir);
  if (available.ok() && *available < space_needed(offer.total, resuming ? held->held_bytes : 0)) {
    std::string reason = "not enough free disk space on the receiving device";
    co_await send_reject(writer, offer.tid, reason);
    co_return TransferOutcome::rejected(std::move(reason));
  }

  if (!resuming) {
    OfferDecision decision = co_await decide_offer(node, reader, writer, std::move(question.offer),
                                                   question.auto_accept, cancel);
    if (decision.kind == OfferDecision::Kind::kEnded) co_return std::move(decision.outcome);
    if (decision.kind == OfferDecision::Kind::kRejected) {
      co_await send_reject(writer, offer.tid, decision.reason);
      static_cast<void>(secure::shutdown_writer(writer));
      co_return TransferOutcome::rejected(std::move(decision.reason));
    }
  }

  TopNames names =
      resuming ? std::move(held->names)
               : choose_local_names(context.reserved_paths, download_dir, context.file_prefix,
                                    storage::local_date_text(), offer.tops, reservation);
  std::vector<fs::path> dest_paths;
  for (const wire::OfferTop& top : offer.tops)
    dest_paths.push_back(download_dir / names.at(top.name));

  std::optional<PartialMeta> fresh_meta;
  if (!resuming) fresh_meta = partial_meta_of(offer, context.peer_id, names, node::now_ms());
  Status prepared = prepare_download(partial, fresh_meta, download_dir, offer, names);
  if (!prepared.ok()) {
    co_return co_await protocol_error(
        writer, "cannot prepare the download folder: " + error_text(prepared));
  }

  DoneSet done = resuming ? std::move(held->done) : DoneSet{};
  Frame accept{Frame::Accept{offer.tid, resuming ? held->resume : std::vector<wire::ResumePoint>{},
                             std::vector<std::uint32_t>(done.begin(), done.end())}};
  Status accepted = co_await secure::send_frame(writer, accept);
  if (!accepted.ok()) co_return TransferOutcome::interrupted(error_text(accepted));

  std::vector<std::string> path_texts;
  for (const fs::path& path : dest_paths) path_texts.push_back(platform::path_text(path));
  progress(TransferProgress{TransferProgress::Paths{std::move(path_texts)}});
  progress(TransferProgress{TransferProgress::Start{static_cast<std::uint32_t>(done.size()),
                                                    resuming ? held->held_bytes : 0}});
  progress(TransferProgress{TransferProgress::State{api::TransferState::kActive}});

  AcceptedTransfer transfer{offer,
                            download_dir,
                            partial,
                            local_file_paths(offer.files, names),
                            std::move(dest_paths),
                            std::move(done)};
  TransferOutcome outcome =
      co_await receive_files(reader, writer, transfer, cancel, progress, node->blocking);
  switch (outcome.kind) {
    case TransferOutcome::Kind::kInterrupted:
      break;  // kept for the sender's next attempt
    case TransferOutcome::Kind::kFailed:
      remove_partial_folder(partial);
      break;
    default:
      remove_partial_folder(partial);
      remove_partial_root_if_empty(download_dir);
      break;
  }
  co_return outcome;
}

}  // namespace vq::transfer
