// Event: a change the engine pushes to every client. An event is an object whose member
// "type" names the variant, written first, beside the variant's members:
//
//   {"type":"delivered","conv":"mfrg…","mid":"4f1c…"}
//   {"type":"log","message":"Could not save state: disk full"}
//
// On reading, "type" may stand anywhere and may also be the variant's index (0 to 8); every
// member of a variant is required and none may be null; members a variant does not know are
// skipped. An event may also be an array: the tag, then the members in declared order.
//
// The engine in a client's own process publishes the same values without JSON.
#ifndef VQ_CORE_API_EVENT_H_
#define VQ_CORE_API_EVENT_H_

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/api/peer_info.h"
#include "core/api/transfer.h"
#include "core/api/web_receive.h"
#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/storage/chat_entry.h"
#include "core/storage/config.h"

namespace vq::api {

struct Event {
  // The whole device list; it replaces the one the client holds.
  struct Peers {
    std::vector<PeerInfo> peers;
    bool operator==(const Peers&) const = default;
  };
  // A new chat history entry.
  struct Entry {
    storage::ChatEntry entry;
    bool operator==(const Entry&) const = default;
  };
  // The device acknowledged message `mid` of conversation `conv`.
  struct Delivered {
    std::string conv;
    std::string mid;
    bool operator==(const Delivered&) const = default;
  };
  // The whole current row of one transfer.
  struct Transfer {
    TransferSnapshot transfer;
    bool operator==(const Transfer&) const = default;
  };
  // An incoming offer now waits for the user's answer.
  struct Offer {
    PendingOffer offer;
    bool operator==(const Offer&) const = default;
  };
  // The incoming offer `tid` no longer waits.
  struct OfferClosed {
    std::string tid;
    bool operator==(const OfferClosed&) const = default;
  };
  // The settings changed; the whole new record.
  struct Config {
    storage::Config config;
    bool operator==(const Config&) const = default;
  };
  // A notice for the user.
  struct Log {
    std::string message;
    bool operator==(const Log&) const = default;
  };
  // The whole state of receiving from browsers.
  struct WebReceive {
    WebReceiveState state;
    bool operator==(const WebReceive&) const = default;
  };

  // In tag order: the alternative's index is the position of its tag in kEventTags.
  using Variant =
      std::variant<Peers, Entry, Delivered, Transfer, Offer, OfferClosed, Config, Log, WebReceive>;
  Variant value;

  bool operator==(const Event&) const = default;
};

inline constexpr std::array<std::string_view, 9> kEventTags = {"peers",    "entry", "delivered",
                                                               "transfer", "offer", "offer_closed",
                                                               "config",   "log",   "web_receive"};
static_assert(kEventTags.size() == std::variant_size_v<Event::Variant>);

template <class Fields>
void members(Fields& f, Event::Peers& e) {
  f.required("peers", e.peers);
}
template <class Fields>
void members(Fields& f, Event::Entry& e) {
  f.required("entry", e.entry);
}
template <class Fields>
void members(Fields& f, Event::Delivered& e) {
  f.required("conv", e.conv).required("mid", e.mid);
}
template <class Fields>
void members(Fields& f, Event::Transfer& e) {
  f.required("transfer", e.transfer);
}
template <class Fields>
void members(Fields& f, Event::Offer& e) {
  f.required("offer", e.offer);
}
template <class Fields>
void members(Fields& f, Event::OfferClosed& e) {
  f.required("tid", e.tid);
}
template <class Fields>
void members(Fields& f, Event::Config& e) {
  f.required("config", e.config);
}
template <class Fields>
void members(Fields& f, Event::Log& e) {
  f.required("message", e.message);
}
template <class Fields>
void members(Fields& f, Event::WebReceive& e) {
  f.required("state", e.state);
}

// Fails on an unknown tag, a missing, repeated or null member, or a member that its record's
// reader refuses; `out` is then unchanged.
Status read(const json::Value& v, Event& out);
void write(json::Writer& w, const Event& e);

}  // namespace vq::api

#endif  // VQ_CORE_API_EVENT_H_
