/*
 * Converts Event to and from JSON. Reading takes two steps: json::read_tagged finds the "type" tag
 * among kEventTags, by name or, because TagIndex::kAccepted is passed, by index, and returns the
 * variant index with the body; read_event then picks that alternative's reader. Writing hands the
 * whole variant to write_tagged with the same tag table, so both directions share one tag order.
 */
#include "core/api/event.h"

#include "core/json/record.h"

namespace vq::api {
namespace {

// The variants by their index in Event::Variant.
enum class Kind : std::size_t {
  // Positions must match kEventTags and Event::Variant, because body.variant is cast straight to
  // Kind; moving one enumerator would read a body as the wrong alternative.
  kPeers,
  kEntry,
  kDelivered,
  kTransfer,
  kOffer,
  kOfferClosed,
  kConfig,
  kLog,
  kWebReceive,
};

template <class Alt>
Result<Event> read_variant(const json::Tagged& body, std::string_view name) {
  // The name passed in is the one the reader's errors quote, as in "expected struct variant
  // Event::Delivered with 2 elements".
  return json::read_variant<Event, Alt>(body, name);
}

Result<Event> read_event(const json::Tagged& body) {
  switch (static_cast<Kind>(body.variant)) {
    case Kind::kPeers:
      return read_variant<Event::Peers>(body, "struct variant Event::Peers");
    case Kind::kEntry:
      return read_variant<Event::Entry>(body, "struct variant Event::Entry");
    case Kind::kDelivered:
      return read_variant<Event::Delivered>(body, "struct variant Event::Delivered");
    case Kind::kTransfer:
      return read_variant<Event::Transfer>(body, "struct variant Event::Transfer");
    case Kind::kOffer:
      return read_variant<Event::Offer>(body, "struct variant Event::Offer");
    case Kind::kOfferClosed:
      return read_variant<Event::OfferClosed>(body, "struct variant Event::OfferClosed");
    case Kind::kConfig:
      return read_variant<Event::Config>(body, "struct variant Event::Config");
    case Kind::kLog:
      return read_variant<Event::Log>(body, "struct variant Event::Log");
    case Kind::kWebReceive:
      return read_variant<Event::WebReceive>(body, "struct variant Event::WebReceive");
  }
  return Status::error("unknown event variant");  // read_tagged yields only known indexes
}

}  // namespace

Status read(const json::Value& v, Event& out) {
  VQ_ASSIGN_OR_RETURN(json::Tagged body,
                      json::read_tagged(v, "type", kEventTags, json::TagIndex::kAccepted,
                                        "internally tagged enum Event"));
  // read_event returns a Result, so out is assigned only after the whole alternative has been
  // read.
  VQ_ASSIGN_OR_RETURN(out, read_event(body));
  return Status();
}

void write(json::Writer& w, const Event& e) { json::write_tagged(w, "type", kEventTags, e.value); }

}  // namespace vq::api
