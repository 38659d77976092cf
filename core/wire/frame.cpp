/*
 * Converts Frame values to and from JSON text. Reading parses the text, lets read_tagged find "t"
 * among kFrameTags and turn it into a variant index, then read_frame maps that index to the
 * matching alternative and the type name used in its error messages. Writing opens an object,
 * writes "t" from frame_tag first, and lets std::visit pick a write_body overload for the
 * alternative. Kind, Frame::Variant and kFrameTags must all list the variants in the same order,
 * since the index passes between them unchecked.
 */
#include "core/wire/frame.h"

#include "core/json/parse.h"
#include "core/json/record.h"
#include "core/json/writer.h"
#include "core/wire/fields.h"

namespace vq::wire {
namespace {

// The variants by their index in Frame::Variant.
enum class Kind : std::size_t {
  // read_frame casts the tag's index straight to Kind, so moving an entry here would read one
  // variant's members as another's.
  kHello,
  kWelcome,
  kInfo,
  kMsg,
  kAck,
  kEveryone,
  kOffer,
  kAccept,
  kReject,
  kBegin,
  kDone,
  kOk,
  kComplete,
  kCancel,
  kError,
  kBye,
};

template <class Alt>
Result<Frame> read_variant(const json::Tagged& body, std::string_view name) {
  return json::read_variant<Frame, Alt>(body, name);
}

// The name string shows up in array-form errors, e.g. "invalid length 2, expected struct variant
// Frame::Msg with 3 elements".
Result<Frame> read_frame(const json::Tagged& body) {
  switch (static_cast<Kind>(body.variant)) {
    case Kind::kHello:
      return read_variant<Frame::Hello>(body, "struct Hello");
    case Kind::kWelcome:
      // Welcome shares the greeting record, so its errors name "struct Hello" just as Hello's do.
      return read_variant<Frame::Welcome>(body, "struct Hello");
    case Kind::kInfo:
      return read_variant<Frame::Info>(body, "struct variant Frame::Info");
    case Kind::kMsg:
      return read_variant<Frame::Msg>(body, "struct variant Frame::Msg");
    case Kind::kAck:
      return read_variant<Frame::Ack>(body, "struct variant Frame::Ack");
    case Kind::kEveryone:
      return read_variant<Frame::Everyone>(body, "struct variant Frame::Everyone");
    case Kind::kOffer:
      return read_variant<Frame::Offer>(body, "struct Offer");
    case Kind::kAccept:
      return read_variant<Frame::Accept>(body, "struct variant Frame::Accept");
    case Kind::kReject:
      return read_variant<Frame::Reject>(body, "struct variant Frame::Reject");
    case Kind::kBegin:
      return read_variant<Frame::Begin>(body, "struct variant Frame::Begin");
    case Kind::kDone:
      return read_variant<Frame::Done>(body, "struct variant Frame::Done");
    case Kind::kOk:
      return read_variant<Frame::Ok>(body, "struct variant Frame::Ok");
    case Kind::kComplete:
      return read_variant<Frame::Complete>(body, "struct variant Frame::Complete");
    case Kind::kCancel:
      return read_variant<Frame::Cancel>(body, "struct variant Frame::Cancel");
    case Kind::kError:
      return read_variant<Frame::Error>(body, "struct variant Frame::Error");
    case Kind::kBye:
      return read_variant<Frame::Bye>(body, "struct variant Frame::Bye");
  }
  return Status::error("unknown frame variant");  // read_tagged yields only known indexes
}

// A variant's members, by its member list ...
template <class Alt>
void write_body(json::Writer& w, const Alt& alt) {
  // write_members goes through the variant's members() list, writing every member in declared
  // order, absent optionals as null.
  json::write_members(w, alt);
}

// ... but for the greeting and the chat messages, whose "dev", "port" and "ts" members are
// spelled by writers shared with the beacon and the chat history.
void write_body(json::Writer& w, const Frame::Hello& hello) { write_hello_json(w, hello); }
void write_body(json::Writer& w, const Frame::Welcome& hello) { write_hello_json(w, hello); }

// Members go in the same order as members() lists them for Message (mid, text, ts), which the
// golden texts in the tests pin down.
void write_message(json::Writer& w, const Frame::Message& message) {
  json::field(w, "mid", message.mid);
  json::field(w, "text", message.text);
  write_ts_field(w, message.ts);
}
void write_body(json::Writer& w, const Frame::Msg& msg) { write_message(w, msg); }
void write_body(json::Writer& w, const Frame::Everyone& msg) { write_message(w, msg); }

}  // namespace

// The Writer appends to `out` and never clears it, so a caller can build several frames into one
// buffer.
void write_frame_json(const Frame& frame, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  json::field(w, "t", frame_tag(frame));
  std::visit([&w](const auto& body) { write_body(w, body); }, frame.value);
  w.end_object();
}

// Each step returns its first error unchanged; with TagIndex::kRefused an integer tag is refused,
// as the tests' {"t":5} case shows.
Result<Frame> parse_frame_json(std::string_view text) {
  VQ_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  VQ_ASSIGN_OR_RETURN(json::Tagged body,
                      json::read_tagged(v, "t", kFrameTags, json::TagIndex::kRefused,
                                        "internally tagged enum Frame"));
  return read_frame(body);
}

// `index` is only returned when read_tag succeeds, since VQ_TRY returns early on failure; e.g.
// "complete" gives 12.
Result<std::size_t> parse_frame_tag(const json::Value& tag) {
  std::size_t index = 0;
  VQ_TRY(json::read_tag(tag, kFrameTags, json::TagIndex::kRefused, index));
  return index;
}

}  // namespace vq::wire
