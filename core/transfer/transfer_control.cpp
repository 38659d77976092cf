/*
 * Carries out the user's two actions, each by transfer id. cancel_transfer fires the row's token
 * under the transfers lock. Only for an incoming row left interrupted does it go on: it deletes
 * the partial folder once the lock is released and marks the row canceled. respond_offer moves the
 * offer out of the offers table and sends the answer through its decision.
 */
#include "core/transfer/transfer_control.h"

#include <optional>
#include <utility>

#include "core/transfer/receive/partial_folder.h"
#include "core/transfer/transfer_table.h"

namespace vq::transfer {

void cancel_transfer(node::Node& node, const std::string& tid) {
  std::string peer_id;
  {
    auto transfers = node.transfers.lock();
    auto entry = transfers->find(tid);
    if (entry == transfers->end()) return;
    entry->second.cancel_token.cancel();
    const api::TransferSnapshot& row = entry->second.row;
    // Any other row is either still running, and ends by itself on the fired token, or is already
    // final.
    if (row.dir != storage::Direction::kIn || row.state != api::TransferState::kInterrupted) return;
    peer_id = row.peer_id;
  }
  // The lock is released first, so the folder removal does not hold the table while it touches the
  // disk.
  remove_partial_folder(
      partial_folder_path(node::config_snapshot(node).download_dir, peer_id, tid));
  update_transfer(node, tid, [](node::TransferEntry& entry, Clock::time_point) {
    entry.row.state = api::TransferState::kCanceled;
    entry.row.bps = 0;
    return true;
  });
}

void respond_offer(node::Node& node, const std::string& tid, bool accept) {
  std::optional<node::OfferEntry> answered;
  {
    auto offers = node.offers.lock();
    auto entry = offers->find(tid);
    if (entry == offers->end()) return;
    answered = std::move(entry->second);
    offers->erase(entry);
    // Sent under the lock, so a second answer finds nothing: the send itself never waits.
    static_cast<void>(std::move(answered->decision).send(std::move(accept)));
  }
}

}  // namespace vq::transfer
