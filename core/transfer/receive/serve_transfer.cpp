#include "core/transfer/receive/serve_transfer.h"

#include <asio/post.hpp>
#include <numeric>
#include <optional>
#include <string>
#include <utility>

#include "core/async/race.h"
#include "core/async/spawn_blocking.h"
#include "core/node/dial.h"
#include "core/node/history.h"
#include "core/node/ids.h"
#include "core/node/new_devices.h"
#include "core/node/peer_updates.h"
#include "core/node/peers.h"
#include "core/node/sockets.h"
#include "core/node/standing.h"
#include "core/storage/technical_name.h"
#include "core/transfer/offer_summary.h"
#include "core/transfer/offer_validation.h"
#include "core/transfer/protocol.h"
#include "core/transfer/receive/offer_decision.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/receive/receive_transfer.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;
using wire::Frame;

// A receive's slot among the wing's receive slots; giving it back wakes a shutdown that
// waits for the last receive to end.
struct ReceiveSlot {
  Transfers& transfers;
  std::optional<node::Slot> slot;
  ~ReceiveSlot() {
    slot.reset();
    transfers.receive_done();
  }
};

// A receive that gives way to another download, on the node's executor: its connection is
// closed, and why is noted for its row.
struct GivingWay {
  secure::SecureWriter* writer;
  std::optional<std::string_view> why;  // set once it gave way
  void now(std::string_view reason) {
    if (why) return;
    why = reason;
    writer->close_connection();
  }
};

// Answers a bad offer and tells the user.
asio::awaitable<void> refuse_bad_offer(node::Node& node, secure::SecureWriter& writer,
                                       const wire::Hello& hello, std::string reason) {
  Frame refusal{Frame::Error{"bad-offer", reason}};
  static_cast<void>(co_await writer.send_frame(refusal));
  node::log_notice(node, "Rejected a bad file offer from " + hello.name + ": " + reason);
}

api::TransferState state_of(TransferOutcome::Kind kind) {
  switch (kind) {
    case TransferOutcome::Kind::kDone:
      return api::TransferState::kDone;
    case TransferOutcome::Kind::kInterrupted:
      return api::TransferState::kInterrupted;
    case TransferOutcome::Kind::kFailed:
      return api::TransferState::kFailed;
    case TransferOutcome::Kind::kRejected:
      return api::TransferState::kRejected;
    case TransferOutcome::Kind::kCanceled:
      return api::TransferState::kCanceled;
  }
  return api::TransferState::kFailed;
}

// The chat entry of a completed download.
storage::ChatEntry received_entry(const api::TransferSnapshot& row,
                                  std::vector<std::string> saved) {
  std::string label = row.label;
  if (saved.size() == 1) {
    fs::path only(saved[0]);
    if (only.has_filename()) label = only.filename().native();
  }
  storage::ChatEntry entry;
  entry.kind = storage::EntryKind::kFile;
  entry.dir = storage::Direction::kIn;
  entry.conv = row.peer_id;
  entry.sender_id = row.peer_id;
  entry.sender_name = row.peer_name;
  entry.file =
      storage::FileSummary{std::move(label), row.total_bytes, row.file_count, std::move(saved)};
  entry.ts = node::now_ms();
  entry.mid = row.tid;
  return entry;
}

}  // namespace

asio::awaitable<void> serve_transfer(std::shared_ptr<Transfers> transfers,
                                     secure::SecureChannel channel, wire::Hello hello,
                                     node::Slot greeting) {
  const std::shared_ptr<node::Node>& node = transfers->node();
  const std::string& peer_id = channel.peer_id;
  const std::string address = channel.peer_addr.address().to_string();
  // Until the offer is in hand the connection may still give way to another caller, and the
  // offer to another's.
  greeting.on_displaced([&channel] { channel.writer.close_connection(); });
  secure::BudgetShare share(transfers->offer_budget(), address, !node::is_saved(*node, peer_id));
  share.on_displaced([&channel] { channel.writer.close_connection(); });
  channel.reader.set_frame_budget(std::move(share));
  std::optional<Result<std::optional<Frame>>> first =
      co_await async::with_timeout(node->options.tuning.offer_limit, channel.reader.recv_frame());
  greeting.release();
  channel.reader.set_frame_budget(secure::BudgetShare());
  if (!first || !first->ok() || !first->value()) co_return;
  auto* offered = std::get_if<Frame::Offer>(&(*first)->value().value);
  if (offered == nullptr) co_return;
  const wire::Offer& offer = *offered;

  // An offer may be as large as a frame: it is checked on the pool, as everything the
  // receiving side does over its paths.
  auto check = [&offer] { return validate_offer(offer); };
  if (Status bad = co_await async::spawn_blocking(node->blocking, std::move(check)); !bad.ok()) {
    co_await refuse_bad_offer(*node, channel.writer, hello, std::string(bad.text()));
    co_return;
  }
  if (node::is_blocked(*node, peer_id)) {
    Frame declined{Frame::Reject{{offer.tid, "declined"}}};
    static_cast<void>(co_await channel.writer.send_frame(declined));
    co_return;
  }
  if (transfers->completed().contains(peer_id, offer.tid, node::now_ms())) {
    // The sender missed the last ok and offers the transfer again: it has nothing to send.
    std::vector<std::uint32_t> every(offer.files.size());
    std::iota(every.begin(), every.end(), 0U);
    Frame held{Frame::Accept{offer.tid, {}, std::move(every)}};
    if ((co_await channel.writer.send_frame(held)).ok()) {
      // Its complete, read so that closing does not reset the connection under it.
      std::optional<Result<std::optional<Frame>>> complete = co_await async::with_timeout(
          node->options.tuning.offer_limit, channel.reader.recv_frame());
      static_cast<void>(complete);
    }
    co_return;
  }
  std::optional<node::Slot> slot =
      transfers->take_receive_slot(peer_id, address, !node::is_saved(*node, peer_id));
  // Another attempt of a transfer still running needs none: it is answered below as such.
  if (!slot && !transfers->is_receiving(offer.tid, peer_id)) {
    Frame busy{Frame::Reject{{offer.tid, std::string(kBusyReason)}}};
    static_cast<void>(co_await channel.writer.send_frame(busy));
    co_return;
  }
  // Giving way ends the receive as a dropped connection would: its sender tries again later,
  // and resumes what it sent.
  auto giving_way = std::make_shared<GivingWay>(GivingWay{&channel.writer, std::nullopt});
  auto give_way = [weak = std::weak_ptr(giving_way)](std::string_view why) {
    if (std::shared_ptr<GivingWay> receive = weak.lock()) receive->now(why);
  };
  if (slot) slot->on_displaced([give_way] { give_way(kGaveWayText); });
  ReceiveSlot receiving{*transfers, std::move(slot)};
  // Taken after the shutdown began: shutdown no longer waits for it.
  if (node->shutdown_token.is_cancelled()) co_return;

  api::TransferSnapshot row;
  row.tid = offer.tid;
  row.dir = storage::Direction::kIn;
  row.peer_id = peer_id;
  row.peer_name = node::peer_name(*node, peer_id);
  row.label = offer_summary(offer.tops, offer.files.size());
  row.total_bytes = offer.total;
  row.file_count = static_cast<std::uint32_t>(offer.files.size());
  row.state = api::TransferState::kWaiting;
  row.started_at = node::now_ms();
  // Fired by a cancel request, and by the shutdown, which the receive tells apart and takes
  // for an interruption.
  async::CancelToken cancel = node->shutdown_token.child();
  api::PendingOffer pending{offer.tid, peer_id,         row.peer_name,
                            row.label, row.total_bytes, row.file_count};
  // What an interrupted attempt keeps for the next one goes when the user cancels it: its
  // partial folder below the download folder of that moment.
  auto discard = [node, peer_id, tid = offer.tid] {
    remove_partial_folder(
        partial_folder_path(node::config_snapshot(*node).download_dir, peer_id, tid));
  };
  switch (transfers->claim_receive(row, cancel, std::move(discard))) {
    case Transfers::Claim::kFresh:
    case Transfers::Claim::kRevived:
      break;
    case Transfers::Claim::kBusy:
      if (transfers->has_offer(offer.tid)) {
        // The user has not answered the first offer yet: the sender learns why this one
        // goes no further rather than trying again and again.
        Frame waiting{Frame::Error{"bad-offer", "this transfer is already waiting for an answer"}};
        static_cast<void>(co_await channel.writer.send_frame(waiting));
      }
      // Otherwise the sender gave the other connection up; this attempt ends as a dropped
      // connection would, and the sender tries again later.
      co_return;
    case Transfers::Claim::kTaken:
      co_await refuse_bad_offer(*node, channel.writer, hello, "transfer id already in use");
      co_return;
  }
  // A new device's receive under way makes it one of the last to give way to others.
  node::TransferUnderWay under_way(*node, peer_id);

  bool auto_accept = false;
  fs::path download_dir;
  {
    auto store = node->store.lock();
    auto seen = store->state.peers_seen.find(peer_id);
    storage::FilesPolicy policy = seen == store->state.peers_seen.end()
                                      ? storage::FilesPolicy::kFollowSettings
                                      : seen->second.files;
    auto_accept = policy == storage::FilesPolicy::kAlwaysAccept ||
                  (policy == storage::FilesPolicy::kFollowSettings && store->config.auto_accept);
    download_dir = store->config.download_dir;
  }
  std::string prefix = storage::is_valid_technical_name(hello.tech)
                           ? hello.tech
                           : storage::technical_name_from(hello.tech);
  // Called from the thread that displaced the claim; what comes after the receive's end finds
  // nothing.
  auto give_room = [executor = node->executor, give_way] {
    asio::post(executor, [give_way] { give_way(kGaveRoomText); });
  };
  // Named, not made inside the co_await: the g++ 12 co_await workaround (CMakeLists.txt).
  ReceiveContext context{download_dir, peer_id, std::move(prefix),
                         node::ip_text(channel.peer_addr.address()), std::move(give_room)};
  OfferQuestion question{std::move(pending), auto_accept};
  ProgressFn progress = transfers->progress_reporter(offer.tid);
  TransferOutcome outcome = co_await receive_transfer(
      transfers, channel.reader, channel.writer, offer, std::move(context), std::move(question),
      cancel, std::move(progress));

  if (transfers->remove_offer(offer.tid)) {
    node->events.publish(api::Event{api::Event::OfferClosed{offer.tid}});
  }
  if (giving_way->why && outcome.kind != TransferOutcome::Kind::kDone) {
    outcome = TransferOutcome::interrupted(std::string(*giving_way->why));
  }
  if (outcome.kind == TransferOutcome::Kind::kDone) {
    // Named, not made inside the co_await: the g++ 12 co_await workaround (CMakeLists.txt).
    auto remember = [transfers, peer_id, tid = offer.tid] {
      return transfers->completed().add(peer_id, tid, node::now_ms());
    };
    Status remembered = co_await async::spawn_blocking(node->blocking, std::move(remember));
    if (!remembered.ok()) {
      node::log_notice(*node, "Could not save the received transfers: " + error_text(remembered));
    }
    // Its files are in the download folder: a sender that went meanwhile, to make room for
    // others or forgotten, is remembered again as a new device, so that the entry says who sent
    // them.
    node::Standing standing = node::device_standing(*node, peer_id);
    if (standing == node::Standing::kUnknown || standing == node::Standing::kSighting) {
      node::remember_peer(*node, peer_id, hello, channel.peer_addr.address(), /*must=*/true);
    }
    // The row as claimed: its label, names and totals are what the offer said.
    node::record_entry(*node, received_entry(row, std::move(outcome.paths)));
    transfers->set_state(offer.tid, api::TransferState::kDone, std::nullopt);
  } else {
    transfers->set_state(offer.tid, state_of(outcome.kind), std::move(outcome.text));
  }
}

}  // namespace vq::transfer
