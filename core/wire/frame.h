// Frame: one message between two devices over a secure peer connection, apart from raw file
// data. Every frame is one compact JSON object whose member "t" names the variant, written
// first; the variant's members follow in declared order, every one always written (an absent
// reason as null):
//
//   {"t":"bye"}
//   {"t":"ack","mid":"…"}
//   {"t":"msg","mid":"…","text":"hi","ts":1700000000000}
//   {"t":"accept","tid":"…","resume":[{"idx":0,"offset":512}],"skip":[2]}
//
// The variants serve three uses: the greeting (hello, welcome, error), a chat session (info,
// msg, ack, everyone, bye) and one file transfer (offer, accept, reject, begin, done, ok,
// complete, cancel, error). The file bytes of a transfer travel as data pieces between begin
// and done, outside any frame.
//
// On reading, "t" may stand anywhere in the object, members a variant does not know are
// skipped, and a frame may also be an array: the tag, then the members in declared order.
#ifndef VQ_CORE_WIRE_FRAME_H_
#define VQ_CORE_WIRE_FRAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/json/value.h"
#include "core/wire/hello.h"
#include "core/wire/offer.h"

namespace vq::wire {

struct Frame {
  // Greeting of the dialling side.
  struct Hello : wire::Hello {};
  // Greeting of the accepting side.
  struct Welcome : wire::Hello {};
  // The sender's names after a settings change.
  struct Info {
    std::string name;
    std::string tech;
    bool operator==(const Info&) const = default;
  };
  // What Msg and Everyone carry.
  struct Message {
    std::string mid;      // message id; an Ack repeats it
    std::string text;     // at most 64 KiB, never blank, as the sender sends it
    std::int64_t ts = 0;  // sender's clock, milliseconds since the Unix epoch
    bool operator==(const Message&) const = default;
  };
  // A message to this device; answered with Ack.
  struct Msg : Message {};
  struct Ack {
    std::string mid;
    bool operator==(const Ack&) const = default;
  };
  // A message to the shared "everyone" conversation; not acknowledged.
  struct Everyone : Message {};
  struct Offer : wire::Offer {};
  struct Accept {
    std::string tid;
    std::vector<ResumePoint> resume;  // files held in part, in file order; may be absent
    std::vector<std::uint32_t> skip;  // files held whole; may be absent
    bool operator==(const Accept&) const = default;
  };
  // What Reject and Cancel carry: the transfer and a short text for the user, or none.
  struct Ending {
    std::string tid;
    std::optional<std::string> reason;
    bool operator==(const Ending&) const = default;
  };
  struct Reject : Ending {};
  // The data pieces of file `idx` follow, starting at byte `offset`.
  struct Begin {
    std::string tid;
    std::uint32_t idx = 0;
    std::uint64_t offset = 0;
    bool operator==(const Begin&) const = default;
  };
  // File `idx` is sent whole; `sha256` is its digest from byte 0, in lower-case hex.
  struct Done {
    std::string tid;
    std::uint32_t idx = 0;
    std::string sha256;
    bool operator==(const Done&) const = default;
  };
  // The receiver verified file `idx`.
  struct Ok {
    std::string tid;
    std::uint32_t idx = 0;
    bool operator==(const Ok&) const = default;
  };
  struct Complete {
    std::string tid;
    bool operator==(const Complete&) const = default;
  };
  struct Cancel : Ending {};
  // A refusal: `code` is "version", "bad-offer" or "protocol"; `message` is for the user.
  struct Error {
    std::string code;
    std::string message;
    bool operator==(const Error&) const = default;
  };
  // The sender closes the chat session; nothing follows on the connection. An object "bye"
  // may carry any members, an array "bye" nothing after its tag.
  struct Bye {
    bool operator==(const Bye&) const = default;
  };

  // In tag order: the alternative's index is the position of its tag in kFrameTags.
  using Variant = std::variant<Hello, Welcome, Info, Msg, Ack, Everyone, Offer, Accept, Reject,
                               Begin, Done, Ok, Complete, Cancel, Error, Bye>;
  Variant value;

  bool operator==(const Frame&) const = default;
};

// The member lists of the variants; Hello, Welcome and Offer use their records' lists.

template <class Fields>
void members(Fields& f, Frame::Info& info) {
  f.required("name", info.name).required("tech", info.tech);
}

template <class Fields>
void members(Fields& f, Frame::Message& message) {
  f.required("mid", message.mid).required("text", message.text).required("ts", message.ts);
}

template <class Fields>
void members(Fields& f, Frame::Ack& ack) {
  f.required("mid", ack.mid);
}

// `resume` and `skip` may be absent, or left off the end of the array form: empty lists.
template <class Fields>
void members(Fields& f, Frame::Accept& accept) {
  f.required("tid", accept.tid).defaulted("resume", accept.resume).defaulted("skip", accept.skip);
}

// `reason` may be absent or null; the array form still needs its element.
template <class Fields>
void members(Fields& f, Frame::Ending& ending) {
  f.required("tid", ending.tid).optional("reason", ending.reason);
}

template <class Fields>
void members(Fields& f, Frame::Begin& begin) {
  f.required("tid", begin.tid).required("idx", begin.idx).required("offset", begin.offset);
}

template <class Fields>
void members(Fields& f, Frame::Done& done) {
  f.required("tid", done.tid).required("idx", done.idx).required("sha256", done.sha256);
}

template <class Fields>
void members(Fields& f, Frame::Ok& ok) {
  f.required("tid", ok.tid).required("idx", ok.idx);
}

template <class Fields>
void members(Fields& f, Frame::Complete& complete) {
  f.required("tid", complete.tid);
}

template <class Fields>
void members(Fields& f, Frame::Error& error) {
  f.required("code", error.code).required("message", error.message);
}

inline constexpr std::array<std::string_view, 16> kFrameTags = {
    "hello",  "welcome", "info", "msg", "ack",      "everyone", "offer", "accept",
    "reject", "begin",   "done", "ok",  "complete", "cancel",   "error", "bye"};
static_assert(kFrameTags.size() == std::variant_size_v<Frame::Variant>);

// The tag of `frame`'s variant, e.g. "msg".
inline std::string_view frame_tag(const Frame& frame) { return kFrameTags[frame.value.index()]; }

// Appends the compact JSON text of `frame` to `out`. Cannot fail.
void write_frame_json(const Frame& frame, std::string& out);

// Reads one frame from `text`, which must hold exactly one JSON value (blanks may surround
// it). Returns the frame, or the first problem in reading order, never a partial frame:
// - JSON errors ("trailing characters", "recursion limit exceeded" beyond 127 levels, ...);
// - a value that is neither object nor array: "invalid type: {}, expected internally tagged
//   enum Frame";
// - the tag, as parse_frame_tag reports it, "duplicate field `t`" or "missing field `t`";
// - the members: "missing field `{}`", "duplicate field `{}`", the values' "invalid type: {},
//   expected {}" and "invalid value: {}, expected {}", and in the array form "invalid length
//   {}, expected struct variant Frame::Msg with 3 elements" (or "struct Hello with 8
//   elements", "struct Offer with 5 elements", "{} elements in sequence", ...).
Result<Frame> parse_frame_json(std::string_view text);

// Reads the value of a frame's tag: a string equal to one of kFrameTags gives its index in
// Frame::Variant. Another string fails with "unknown variant `{}`, expected one of `hello`,
// ..."; any other value with "invalid type: {}, expected variant identifier".
Result<std::size_t> parse_frame_tag(const json::Value& tag);

}  // namespace vq::wire

#endif  // VQ_CORE_WIRE_FRAME_H_
