// ServerMsg: one line the service writes to a client. A line is one JSON object of one of
// five forms, told apart by their keys:
//
//   {"id":7,"ok":{"type":"count","count":3}}   Reply: request 7 succeeded
//   {"id":7,"err":"Bob is not reachable"}      Error: request 7 failed, with a text for the user
//   {"event":{"type":"log","message":"…"}}      Event: an engine event
//   {"ui":"raise"}                             Ui: a window request
//   {"update":{"checking":true}}               Update: the service's update status
//
// Every key of a form is required and may not repeat; keys a form does not use are skipped.
// A line is tried against the forms in this order and is the first that fits, so a line with
// "id", "ok" and "err" is a Reply when its "ok" reads and an Error otherwise.
#ifndef VQ_IPC_SERVER_MSG_H_
#define VQ_IPC_SERVER_MSG_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/api/event.h"
#include "core/api/reply.h"
#include "core/api/update.h"
#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"

namespace vq::ipc {

// What the service asks of a windowed client.
enum class Ui : std::uint8_t { kRaise, kShowConnect, kShowReceive };
inline constexpr std::array<std::string_view, 3> kUiWords = {"raise", "show_connect",
                                                             "show_receive"};
constexpr std::span<const std::string_view> enum_words(Ui) { return kUiWords; }

struct ServerMsg {
  struct Reply {
    std::uint64_t id = 0;
    api::Reply ok;
    bool operator==(const Reply&) const = default;
  };
  struct Error {
    std::uint64_t id = 0;
    std::string err;
    bool operator==(const Error&) const = default;
  };
  struct Event {
    api::Event event;
    bool operator==(const Event&) const = default;
  };
  struct Ui {
    ipc::Ui ui = ipc::Ui::kRaise;
    bool operator==(const Ui&) const = default;
  };
  struct Update {
    api::UpdateStatus update;
    bool operator==(const Update&) const = default;
  };

  // In the order in which a line is tried.
  using Variant = std::variant<Reply, Error, Event, Ui, Update>;
  Variant value;

  bool operator==(const ServerMsg&) const = default;
};

template <class Fields>
void members(Fields& f, ServerMsg::Reply& m) {
  f.required("id", m.id).required("ok", m.ok);
}
template <class Fields>
void members(Fields& f, ServerMsg::Error& m) {
  f.required("id", m.id).required("err", m.err);
}
template <class Fields>
void members(Fields& f, ServerMsg::Event& m) {
  f.required("event", m.event);
}
template <class Fields>
void members(Fields& f, ServerMsg::Ui& m) {
  f.required("ui", m.ui);
}
template <class Fields>
void members(Fields& f, ServerMsg::Update& m) {
  f.required("update", m.update);
}

// The failure of a line that no form fits: "data did not match any variant of untagged enum
// ServerMsg".
Status server_msg_no_match();

// What a request fails with when its answer arrived on a line that cannot be read.
inline constexpr std::string_view kUnreadableReply = "unreadable reply from the service";
// The service's answer to the hello of a client beyond the number it serves at once.
inline constexpr std::string_view kTooManyClients =
    "the Parcelwick service is serving too many clients; close one and try again";

// A line that no form fits.
struct UnreadableLine {
  Status error;  // the JSON reader's error, or server_msg_no_match()
  // The request the line answers, when its object still holds one readable "id" beside an
  // "ok" or "err" key. The link fails that request with kUnreadableReply rather than leave it
  // waiting until the link ends.
  std::optional<std::uint64_t> reply_to;
};

// Reads one line from the service (without its line break): parses it once, then tries the
// forms in order on the parsed value. Returns the first form that fits, or UnreadableLine.
// Keeps no state between lines.
std::variant<ServerMsg, UnreadableLine> read_server_msg(std::string_view line);

// Writes `msg` as the object of its form; the service ends the line with a line feed.
void write(json::Writer& w, const ServerMsg& msg);

}  // namespace vq::ipc

#endif  // VQ_IPC_SERVER_MSG_H_
