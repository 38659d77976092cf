// serve_transfer: the accepting side of a connection of kind transfer, after its welcome.
//
// The caller has one offer to make, within offer_limit. While it arrives it holds its bytes
// of the wing's offer budget (Transfers::offer_budget), and the connection its greeting slot:
// an offer the budget cannot cover, an offer whose bytes another caller's offer takes
// (frame_budget.h: the newest of the address holding the most, a new device's before a
// known one's), or a connection whose slot another caller takes, is closed without a word.
// An offer that comes in one piece always gets in.
//
//   offer -> error {code "bad-offer", message}   the offer breaks a rule (validate_offer), or
//                                                 its transfer id belongs to another transfer
//         -> reject {tid, "declined"}            the device is blocked
//         -> accept {tid, [], every index}       the transfer was received whole already
//         -> reject {tid, kBusyReason}           too many transfers under way: kMaxReceives
//                                                 in all, kMaxReceivesPerDevice from it or
//                                                 kMaxReceivesPerAddress from its address
//                                                 (transfers.h); when all are held, a device
//                                                 that is not new takes the place of the
//                                                 oldest receive of a new device, whose
//                                                 connection closes and whose row becomes
//                                                 interrupted kGaveWayText
//         -> error {code "bad-offer", "this transfer is already waiting for an answer"}
//                                                 the same transfer's offer on another
//                                                 connection waits for the user's answer
//         -> (nothing, the connection closes)    the same transfer is still being received
//                                                 on another connection
//         -> the receiving side (receive_transfer.h); a new device's receive that a
//            saved device's transfer or a browser upload takes the room on disk of
//            (download_folder.h) closes its connection, and its row becomes interrupted
//            kGaveRoomText, its partial data kept for the sender's next attempt
//
// A bad offer is also told to the user: "Rejected a bad file offer from {name}: {reason}".
// An accepted offer gets a transfers row (a fresh one, or the interrupted row of the same
// transfer from the same device, revived with a new cancellation token) whose state follows
// the outcome; a completed download is recorded as a file entry in the device's conversation.
// One connection carries one transfer: anything else, or silence, closes it without a word.
#ifndef VQ_CORE_TRANSFER_RECEIVE_SERVE_TRANSFER_H_
#define VQ_CORE_TRANSFER_RECEIVE_SERVE_TRANSFER_H_

#include <asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include "core/node/slots.h"
#include "core/secure/secure_channel.h"
#include "core/transfer/transfers.h"
#include "core/wire/hello.h"

namespace vq::transfer {

inline constexpr std::string_view kBusyReason =
    "the receiving device has too many transfers under way; send again later";
inline constexpr std::string_view kGaveWayText = "gave way to a transfer from a known device";
inline constexpr std::string_view kGaveRoomText =
    "gave its room on disk to a known device's transfer or a browser upload";

// Serves `channel`, greeted with `hello`, as described above, for the node of `transfers`
// (NodeHooks::serve_transfer, transfer_start.h). A transfer this engine received whole from
// the same device (Transfers::completed) is accepted with every file skipped, so its sender
// ends done; nothing is received, saved or shown again. A completed download joins that
// record. `greeting`, the connection's slot among those still greeting, is given back once
// the offer is in hand. The node's executor. Returns when the transfer has ended; the
// connection closes with it.
asio::awaitable<void> serve_transfer(std::shared_ptr<Transfers> transfers,
                                     secure::SecureChannel channel, wire::Hello hello,
                                     node::Slot greeting);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_SERVE_TRANSFER_H_
