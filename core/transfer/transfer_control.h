// The user's two levers on transfers: cancelling one, and answering an incoming offer.
//
// Both act by transfer id and do nothing for an id that is not in the table; the request
// that calls them succeeds either way. Threads: the node's.
#ifndef VQ_CORE_TRANSFER_TRANSFER_CONTROL_H_
#define VQ_CORE_TRANSFER_TRANSFER_CONTROL_H_

#include <string>

#include "core/node/node.h"

namespace vq::transfer {

// Fires the cancellation token of transfer `tid`: a running send or receive then stops and
// ends as canceled (or, still asking the user, rejected "declined"). A receive that was
// interrupted has nothing running: its partial folder below the download folder of this
// moment is deleted (failures ignored) and its row becomes canceled with rate 0, keeping its
// error text, and is published; it stays in the table. A row in a final state is left alone.
void cancel_transfer(node::Node& node, const std::string& tid);

// Hands `accept` to the receive that waits for the answer to offer `tid`, and takes the
// offer out of the table; the waiting side publishes offer_closed. No offer of that id, or
// one whose receive is gone: nothing happens.
void respond_offer(node::Node& node, const std::string& tid, bool accept);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_TRANSFER_CONTROL_H_
