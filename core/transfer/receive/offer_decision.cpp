#include "core/transfer/receive/offer_decision.h"

#include <optional>
#include <utility>
#include <variant>

#include "core/async/one_shot.h"
#include "core/async/race.h"
#include "core/transfer/protocol.h"
#include "core/transfer/receive/receive_files.h"

namespace vq::transfer {
namespace {

using wire::Frame;

OfferDecision accepted() { return OfferDecision{}; }
OfferDecision rejected(std::string reason) {
  return OfferDecision{OfferDecision::Kind::kRejected, std::move(reason), {}};
}
OfferDecision ended(TransferOutcome outcome) {
  return OfferDecision{OfferDecision::Kind::kEnded, {}, std::move(outcome)};
}

// The user's answer, or the policy's.
asio::awaitable<OfferDecision> ask_user(std::shared_ptr<Transfers> transfers,
                                        api::PendingOffer offer, bool auto_accept) {
  if (auto_accept) co_return accepted();
  node::Node& node = *transfers->node();
  auto [decision, answer] = async::OneShot<bool>::create();
  std::string tid = offer.tid;
  // Dropping a replaced entry's channel answers its own wait with "declined".
  transfers->put_offer(OfferEntry{offer, std::move(decision)});
  node.events.publish(api::Event{api::Event::Offer{std::move(offer)}});

  std::optional<std::optional<bool>> answered =
      co_await async::with_timeout(node.options.tuning.offer_decision_limit, answer.recv());
  transfers->remove_offer(tid);
  node.events.publish(api::Event{api::Event::OfferClosed{tid}});
  if (!answered) co_return rejected("timed out");
  if (answered->value_or(false)) co_return accepted();
  co_return rejected("declined");
}

// What the sender says before the answer: only a cancel is allowed.
asio::awaitable<OfferDecision> watch_sender(secure::SecureReader& reader,
                                            secure::SecureWriter& writer) {
  Result<std::optional<secure::Incoming>> next = co_await reader.recv_message();
  if (!next.ok() || !*next) co_return ended(TransferOutcome::failed("the sender went away"));
  if (const Frame* frame = std::get_if<Frame>(&**next)) {
    if (const auto* cancel = std::get_if<Frame::Cancel>(&frame->value)) {
      co_return ended(TransferOutcome::canceled(default_cancel_reason(cancel->reason)));
    }
  }
  TransferOutcome broken = co_await protocol_error(writer, "unexpected message before accept");
  co_return ended(std::move(broken));
}

}  // namespace

asio::awaitable<OfferDecision> decide_offer(std::shared_ptr<Transfers> transfers,
                                            secure::SecureReader& reader,
                                            secure::SecureWriter& writer, api::PendingOffer offer,
                                            bool auto_accept, async::CancelToken cancel) {
  using asio::experimental::awaitable_operators::operator||;
  // Neither branch throws, so the race ends with the first that finishes. A frame the
  // watcher had only partly read when the answer came stays in the reader for the data phase.
  auto first =
      ask_user(std::move(transfers), std::move(offer), auto_accept) || watch_sender(reader, writer);
  std::optional<std::variant<OfferDecision, OfferDecision>> decided =
      co_await async::until_cancelled(cancel, std::move(first));
  if (!decided) co_return rejected("declined");
  co_return std::visit([](OfferDecision& d) { return std::move(d); }, *decided);
}

}  // namespace vq::transfer
