// receive_transfer: the receiving side of one file transfer, from a validated offer to its
// outcome.
//
// In order: look for an earlier partial download of the same offer from the same device
// (resume without asking when there is one; otherwise delete a stale folder of that name);
// make the download folder; check the free space; ask the user (or accept by policy), raced
// against the sender and the transfer's cancellation; claim the space (a yielding claim while
// the sender is not saved, standing.h) and choose and reserve the local names
// (download_folder.h); prepare the partial folder and the received folders;
// answer
//
//   accept {tid, resume: [{idx, offset}], skip: [idx]}     or     reject {tid, reason}
//
// run the data phase (receive_files.h) and tidy up: the partial folder stays only after an
// interruption, for the sender's next attempt.
//
// Outcomes besides those of the data phase:
//   failed "cannot create the download folder: {error}"              no frame
//   rejected "not enough free disk space on the receiving device"   reject sent
//            (before asking; or once accepted, when other downloads were admitted meanwhile)
//   rejected kNoRoomForNewDevices (a device the user has not acted    reject sent
//            towards, whose record finds no room among those of such
//            devices, partial_quota.h)
//   rejected "declined" (the user, a dropped question, or the cancellation while asking),
//            "timed out" (no answer within offer_decision_limit)     reject sent, then the
//                                                                     sending direction shut
//   canceled with the sender's reason, failed "the sender went away"  while asking, no frame
//   failed "unexpected message before accept"                         protocol error frame
//   failed "cannot prepare the download folder: {error}"              protocol error frame
//   interrupted with the error of sending accept                       no frame
#ifndef VQ_CORE_TRANSFER_RECEIVE_RECEIVE_TRANSFER_H_
#define VQ_CORE_TRANSFER_RECEIVE_RECEIVE_TRANSFER_H_

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/api/transfer.h"
#include "core/async/cancel_token.h"
#include "core/secure/secure_channel.h"
#include "core/transfer/outcome.h"
#include "core/transfer/receive/download_folder.h"
#include "core/transfer/transfer_progress.h"
#include "core/transfer/transfers.h"
#include "core/wire/offer.h"

namespace vq::transfer {

inline constexpr std::string_view kNoRoomForNewDevices =
    "the receiving device has no room left for unfinished transfers from devices its user has "
    "not dealt with";

// What the accepting connection gives the receiving side besides the offer.
struct ReceiveContext {
  std::filesystem::path download_dir;  // the setting when the offer arrived
  std::string peer_id;                 // the sender, as its handshake proved
  std::string file_prefix;             // the sender's technical name: first part of local names
  std::string address;                 // the sender's, as its connection shows it (node::ip_text)
  // Ends the receive as a dropped connection would; called from any thread when a new
  // device's claim on the free space is displaced (download_folder.h). None: the claim is firm
  // whoever sends.
  std::function<void()> give_way;
};

// The question an offer puts to the user.
struct OfferQuestion {
  api::PendingOffer offer;   // as clients are shown it
  bool auto_accept = false;  // accept without asking
};

// Runs the whole receiving side described above on the executor of the node of `transfers`
// and returns how it ended; its work on the file system and over the offer's paths goes to
// the node's blocking pool, so a large offer holds up nobody else; kDone carries the saved paths of
// the top-level items in offer order, as written. Never throws but for the cancellation of the
// calling coroutine. Reports Paths, Start and State active once the accept is sent, then the data
// phase's reports, through `progress`. Publishes offer and offer_closed when it asks. Shuts the
// sending direction down only after a reject that the user's answer (or its absence) caused; the
// caller drops the connection. REQUIRES: validate_offer(offer) passed. `reader`, `writer` and
// `offer` must outlive the returned awaitable.
asio::awaitable<TransferOutcome> receive_transfer(std::shared_ptr<Transfers> transfers,
                                                  secure::SecureReader& reader,
                                                  secure::SecureWriter& writer,
                                                  const wire::Offer& offer, ReceiveContext context,
                                                  OfferQuestion question, async::CancelToken cancel,
                                                  ProgressFn progress);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_RECEIVE_TRANSFER_H_
