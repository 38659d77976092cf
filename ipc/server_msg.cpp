#include "ipc/server_msg.h"

#include "core/json/parse.h"
#include "core/json/record.h"
#include "ipc/line_id.h"

namespace vq::ipc {
namespace {

// Reads the form Alt from `v`, or fails leaving nothing behind.
template <class Alt>
std::optional<ServerMsg> read_form(const json::Value& v) {
  Alt form{};
  if (!json::read_record(v, "struct ServerMsg", form).ok()) return std::nullopt;
  return ServerMsg{std::move(form)};
}

std::optional<ServerMsg> read_first_form(const json::Value& v) {
  // The forms are objects only; an array never fits, whatever it holds.
  if (!v.is_object()) return std::nullopt;
  if (auto msg = read_form<ServerMsg::Reply>(v)) return msg;
  if (auto msg = read_form<ServerMsg::Error>(v)) return msg;
  if (auto msg = read_form<ServerMsg::Event>(v)) return msg;
  if (auto msg = read_form<ServerMsg::Ui>(v)) return msg;
  return read_form<ServerMsg::Update>(v);
}

// The id of the request an unreadable line answers: one readable "id" beside "ok" or "err".
std::optional<std::uint64_t> answered_request(const json::Value& v) {
  if (!v.is_object() || (v.find("ok") == nullptr && v.find("err") == nullptr)) {
    return std::nullopt;
  }
  return read_line_id(v);
}

}  // namespace

Status server_msg_no_match() {
  return Status::error("data did not match any variant of untagged enum ServerMsg");
}

std::variant<ServerMsg, UnreadableLine> read_server_msg(std::string_view line) {
  Result<json::Value> v = json::parse(line);
  if (!v.ok()) return UnreadableLine{v.status(), std::nullopt};
  if (std::optional<ServerMsg> msg = read_first_form(*v)) return *std::move(msg);
  return UnreadableLine{server_msg_no_match(), answered_request(*v)};
}

void write(json::Writer& w, const ServerMsg& msg) {
  std::visit([&w](const auto& form) { json::write_record(w, form); }, msg.value);
}

}  // namespace vq::ipc
