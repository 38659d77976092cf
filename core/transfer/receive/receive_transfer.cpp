#include "core/transfer/receive/receive_transfer.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/async/spawn_blocking.h"
#include "core/node/ids.h"
#include "core/node/standing.h"
#include "core/platform/files.h"
#include "core/storage/filenames.h"
#include "core/transfer/protocol.h"
#include "core/transfer/receive/download_setup.h"
#include "core/transfer/receive/offer_decision.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/receive/partial_quota.h"
#include "core/transfer/receive/receive_files.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;
using wire::Frame;

constexpr std::string_view kNoRoom = "not enough free disk space on the receiving device";

// What the file system says before the question.
struct Found {
  std::optional<HeldData> held;  // an earlier attempt to resume, its stored names reserved
  Status folder;                 // making the download folder
  bool room = true;              // the download fits beside the others (or nobody can tell)
};

// The names and folders of an accepted download.
struct Prepared {
  // The download's claim on the free space; without it nothing was made.
  std::optional<SpaceClaim> claim;
  TopNames names;
  // The records of new devices leave room for this one's (partial_quota.h); without it
  // nothing was made.
  bool room = true;
  Status made;  // the partial folder, its record and the received folders
  std::vector<std::optional<fs::path>> local_paths;  // local_file_paths, once made
  wire::Offer offer;                                 // the data phase's own copy, once made
};

// Sends reject {tid, reason}; whether it arrives changes nothing for the caller.
asio::awaitable<void> send_reject(secure::SecureWriter& writer, std::string tid,
                                  std::string reason) {
  Frame reject{Frame::Reject{{std::move(tid), std::move(reason)}}};
  static_cast<void>(co_await writer.send_frame(reject));
}

// Gives the items of `held` whose stored names something else took new names, reserved into
// `renamed`, and records them for later attempts. Returns false when the record cannot be
// rewritten: the download then starts afresh. Blocks on the file system.
bool rename_taken_items(DownloadFolder& folder, const fs::path& partial,
                        const ReceiveContext& context, const wire::Offer& offer, HeldData& held,
                        Reservation& renamed) {
  TopNames fresh = folder.choose_local_names(context.download_dir, context.file_prefix,
                                             storage::local_date_text(), held.taken, renamed);
  for (auto& [offered, local] : fresh) held.names[offered] = std::move(local);
  held.taken.clear();
  Status written = write_partial_meta(
      partial, partial_meta_of(offer, context.peer_id, held.names, held.created));
  if (!written.ok()) renamed = Reservation();
  return written.ok();
}

// The bytes `offer` still needs on disk: the data beyond what an earlier attempt `held`
// already has, and `record`, the bytes of the record a fresh download writes. Held at the
// largest u64. An offer of many empty files has nothing else to count, yet its record can
// take megabytes.
std::uint64_t still_needed(const wire::Offer& offer, const std::optional<HeldData>& held,
                           std::uint64_t record) {
  const std::uint64_t have = held ? held->held_bytes : 0;
  const std::uint64_t data = offer.total > have ? offer.total - have : 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return data > kMax - record ? kMax : data + record;
}

// The bytes of the record a fresh download of `offer` writes, its items under the names they
// are first given: a suffix a taken name gets adds a few, counted once the names are chosen.
// Takes time in proportion to the offer's size.
std::uint64_t first_record_bytes(const wire::Offer& offer, const ReceiveContext& context) {
  const std::string date = storage::local_date_text();
  TopNames names;
  for (const wire::OfferTop& top : offer.tops) {
    names.emplace(top.name, storage::received_item_name(context.file_prefix, date, top.name));
  }
  return partial_meta_text(partial_meta_of(offer, context.peer_id, names, node::now_ms())).size();
}

// The devices the engine remembers, as the room of new devices' records sees them.
RecordSenders record_senders(node::Node& node) {
  RecordSenders senders;
  auto store = node.store.lock();
  for (const auto& [id, seen] : store->state.peers_seen) {
    RecordSender& sender = senders[std::string(sender_prefix(id))];
    sender.saved = sender.saved || seen.standing == node::Standing::kSaved;
    sender.host = seen.host;
  }
  return senders;
}

// Counts the bytes each report says were written off `claim`, then hands the report on.
ProgressFn counting_off(SpaceClaim claim, ProgressFn progress) {
  auto shared = std::make_shared<SpaceClaim>(std::move(claim));
  return [shared, progress = std::move(progress)](TransferProgress report) {
    if (const auto* bytes = std::get_if<TransferProgress::Bytes>(&report.value)) {
      shared->written(bytes->count);
    }
    progress(std::move(report));
  };
}

}  // namespace

asio::awaitable<TransferOutcome> receive_transfer(std::shared_ptr<Transfers> transfers,
                                                  secure::SecureReader& reader,
                                                  secure::SecureWriter& writer,
                                                  const wire::Offer& offer, ReceiveContext context,
                                                  OfferQuestion question, async::CancelToken cancel,
                                                  ProgressFn progress) {
  const std::shared_ptr<node::Node> node = transfers->node();
  DownloadFolder& folder = *transfers->download_folder();
  const fs::path& download_dir = context.download_dir;
  fs::path partial = partial_folder_path(download_dir, context.peer_id, offer.tid);
  // Every step on the file system or over the offer's paths runs on the pool: an offer's
  // size is the sender's choice, and the engine's thread serves everyone else meanwhile.
  asio::thread_pool& pool = node->blocking;

  // An earlier attempt of this offer is resumed without asking, unless another running
  // receive meanwhile holds one of its local names.
  Reservation reservation;
  Reservation renamed;
  // A new device's claim makes room for a saved device's or a browser's, when it can.
  auto standing = [&] {
    return context.give_way && !node::is_saved(*node, context.peer_id) ? ClaimStanding::kYielding
                                                                       : ClaimStanding::kFirm;
  };
  ClaimStanding asking = standing();
  Result<Found> found = co_await async::spawn_blocking(pool, [&] {
    Found found;
    found.held = find_held_data(partial, download_dir, offer, context.peer_id);
    if (found.held && !folder.reserve_stored_names(download_dir, found.held->names, reservation)) {
      remove_partial_folder(partial);
      found.held.reset();
    }
    if (found.held && !found.held->taken.empty() &&
        !rename_taken_items(folder, partial, context, offer, *found.held, renamed)) {
      reservation = Reservation();
      remove_partial_folder(partial);
      found.held.reset();
    }
    found.folder = platform::create_directories(download_dir, 0777);
    if (found.folder.ok()) {
      const std::uint64_t record = found.held ? 0 : first_record_bytes(offer, context);
      found.room = folder.has_room(download_dir, still_needed(offer, found.held, record), asking);
    }
    return found;
  });
  if (!found.ok()) found = Found{std::nullopt, found.status(), true};
  std::optional<HeldData>& held = found->held;
  bool resuming = held.has_value();

  if (!found->folder.ok()) {
    co_return TransferOutcome::failed("cannot create the download folder: " +
                                      error_text(found->folder));
  }
  if (!found->room) {
    std::string reason(kNoRoom);
    co_await send_reject(writer, offer.tid, reason);
    co_return TransferOutcome::rejected(std::move(reason));
  }

  if (!resuming) {
    OfferDecision decision = co_await decide_offer(
        transfers, reader, writer, std::move(question.offer), question.auto_accept, cancel);
    if (decision.kind == OfferDecision::Kind::kEnded) co_return std::move(decision.outcome);
    // The engine going away is no answer: the sender asks again when it tries again.
    if (node->shutdown_token.is_cancelled())
      co_return TransferOutcome::interrupted("shutting down");
    if (decision.kind == OfferDecision::Kind::kRejected) {
      co_await send_reject(writer, offer.tid, decision.reason);
      static_cast<void>(writer.shutdown());
      co_return TransferOutcome::rejected(std::move(decision.reason));
    }
  }

  // The partial folders of the receives running now, this one's among them.
  std::set<std::string> running{partial.filename().native()};
  for (const auto& [peer, tid] : transfers->running_receives()) {
    running.insert(partial_folder_path(download_dir, peer, tid).filename().native());
  }
  // Asked now: accepting by hand, say, has just made the sender a saved device.
  const RecordSenders senders = record_senders(*node);
  auto sender = senders.find(sender_prefix(context.peer_id));
  const bool from_new_device = sender == senders.end() || !sender->second.saved;
  ClaimStanding claiming = standing();
  Result<Prepared> prepared = co_await async::spawn_blocking(pool, [&] {
    Prepared prepared;
    prepared.names =
        resuming ? std::move(held->names)
                 : folder.choose_local_names(download_dir, context.file_prefix,
                                             storage::local_date_text(), offer.tops, reservation);
    std::optional<PartialMeta> fresh_meta;
    std::uint64_t record = 0;
    if (!resuming) {
      fresh_meta = partial_meta_of(offer, context.peer_id, prepared.names, node::now_ms());
      record = partial_meta_text(*fresh_meta).size();
    }
    // Checked again, and claimed: other downloads may have been admitted while the user was
    // asked.
    prepared.claim = folder.claim_room(download_dir, still_needed(offer, held, record), claiming,
                                       context.give_way);
    if (!prepared.claim) return prepared;
    if (!resuming && from_new_device) {
      prepared.room =
          transfers->new_device_records().admit(partial, record, context.address, senders, running);
      if (!prepared.room) return prepared;
    }
    prepared.made = prepare_download(partial, fresh_meta, download_dir, offer, prepared.names);
    if (prepared.made.ok()) {
      prepared.claim->written(record);  // the record is on disk now
      prepared.local_paths = local_file_paths(offer.files, prepared.names);
      prepared.offer = offer;
    } else if (!resuming) {
      // A record of names whose items were never made could later lead a resume into
      // whatever takes those names meanwhile.
      remove_partial_folder(partial);
    }
    return prepared;
  });
  if (prepared.ok() && !prepared->claim) {
    std::string reason(kNoRoom);
    co_await send_reject(writer, offer.tid, reason);
    co_return TransferOutcome::rejected(std::move(reason));
  }
  if (prepared.ok() && !prepared->room) {
    std::string reason(kNoRoomForNewDevices);
    co_await send_reject(writer, offer.tid, reason);
    co_return TransferOutcome::rejected(std::move(reason));
  }
  Status made = prepared.ok() ? prepared->made : prepared.status();
  if (!made.ok()) {
    co_return co_await protocol_error(writer,
                                      "cannot prepare the download folder: " + error_text(made));
  }
  std::vector<fs::path> dest_paths;
  for (const wire::OfferTop& top : offer.tops)
    dest_paths.push_back(download_dir / prepared->names.at(top.name));

  DoneSet done = resuming ? std::move(held->done) : DoneSet{};
  Frame accept{Frame::Accept{offer.tid, resuming ? held->resume : std::vector<wire::ResumePoint>{},
                             std::vector<std::uint32_t>(done.begin(), done.end())}};
  Status accepted = co_await writer.send_frame(accept);
  if (!accepted.ok()) co_return TransferOutcome::interrupted(error_text(accepted));

  std::vector<std::string> path_texts;
  for (const fs::path& path : dest_paths) path_texts.push_back(platform::path_text(path));
  progress(TransferProgress{TransferProgress::Paths{std::move(path_texts)}});
  progress(TransferProgress{TransferProgress::Start{static_cast<std::uint32_t>(done.size()),
                                                    resuming ? held->held_bytes : 0}});
  progress(TransferProgress{TransferProgress::State{api::TransferState::kActive}});

  AcceptedTransfer transfer{
      std::move(prepared->offer),       download_dir,          partial,
      std::move(prepared->local_paths), std::move(dest_paths), std::move(done)};
  transfer.idle_limit = node->options.tuning.receive_idle_limit;
  transfer.first_data_limit = node->options.tuning.receive_first_data_limit;
  transfer.resumes_at_offset = resuming && !held->resume.empty();
  transfer.stop = node->shutdown_token;
  ProgressFn counted = counting_off(std::move(*prepared->claim), std::move(progress));
  TransferOutcome outcome =
      co_await receive_files(reader, writer, transfer, cancel, counted, node->blocking);
  if (outcome.kind != TransferOutcome::Kind::kInterrupted) {
    // An interrupted download keeps its folder for the sender's next attempt.
    bool failed = outcome.kind == TransferOutcome::Kind::kFailed;
    static_cast<void>(co_await async::spawn_blocking(pool, [&partial, &download_dir, failed] {
      remove_partial_folder(partial);
      if (!failed) remove_partial_root_if_empty(download_dir);
    }));
  } else {
    // Unless it holds nothing to resume from: a sender that is accepted and goes away without
    // a byte would otherwise leave a record as large as its offer for each of its offers.
    static_cast<void>(co_await async::spawn_blocking(pool, [&partial, &download_dir] {
      if (holds_received_data(partial)) return;
      remove_partial_folder(partial);
      remove_partial_root_if_empty(download_dir);
    }));
  }
  co_return outcome;
}

}  // namespace vq::transfer
