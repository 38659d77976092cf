// The wait for the answer to an incoming offer: the user's (or the policy's), raced against
// the sender and the transfer's cancellation.
#ifndef VQ_CORE_TRANSFER_RECEIVE_OFFER_DECISION_H_
#define VQ_CORE_TRANSFER_RECEIVE_OFFER_DECISION_H_

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "core/api/transfer.h"
#include "core/async/cancel_token.h"
#include "core/secure/secure_channel.h"
#include "core/transfer/outcome.h"
#include "core/transfer/transfers.h"

namespace vq::transfer {

struct OfferDecision {
  enum class Kind : std::uint8_t {
    kAccepted,
    kRejected,  // `reason`: "declined" or "timed out"
    kEnded,     // `outcome`: the sender canceled, went away or broke the protocol meanwhile
  };
  Kind kind = Kind::kAccepted;
  std::string reason;
  TransferOutcome outcome;
};

// Asks about `offer`: accepts at once when `auto_accept`; otherwise puts it among the offers
// of `transfers` with a one-shot answer channel (replacing an entry of the same tid),
// publishes the offer event and waits at most offer_decision_limit for respond_offer; when
// that wait ends, however, it removes the entry and publishes offer_closed. An answer of
// false or a dropped channel gives "declined", no answer "timed out".
//
// Meanwhile it watches the connection and `cancel`; whichever comes first decides:
// - `cancel` fires: kRejected "declined";
// - a cancel frame: kEnded canceled with its reason ("canceled by sender" when none);
// - the end of the stream or a receive error: kEnded failed "the sender went away";
// - any other frame or file data: the protocol error "unexpected message before accept"
//   is sent and kEnded failed with it.
// When one of these wins, the question stops where it is: an offers entry it made stays for
// the caller to remove.
// `reader` and `writer` must outlive the returned awaitable. The node's executor.
asio::awaitable<OfferDecision> decide_offer(std::shared_ptr<Transfers> transfers,
                                            secure::SecureReader& reader,
                                            secure::SecureWriter& writer, api::PendingOffer offer,
                                            bool auto_accept, async::CancelToken cancel);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_OFFER_DECISION_H_
