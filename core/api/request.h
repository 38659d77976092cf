// Request: one thing a client asks of the service, or of the engine in its own process. On
// the link a request is an object whose member "type" names the variant, written first,
// beside the variant's members in declared order:
//
//   {"type":"connect_link"}
//   {"type":"hello","role":"cli"}
//   {"type":"history","conv":"everyone","limit":200}
//   {"type":"set_focus","focused":false,"conv":null}
//   {"type":"update_peer","id":"mfrg…","patch":{"alias":null,"pinned":true,"blocked":null,
//    "files":"always_ask"}}
//
// Every member is always written: a patch writes all its keys, null for "unchanged", and
// set_focus writes "conv" as null when it has none. Over the service link a client sends each
// request in a line {"id":7,"req":{…}} (ipc/request_line.h) and matches the answer by that id.
//
// On reading, "type" may stand anywhere and may also be the variant's index (0 to 20); every
// member is required except set_focus's "conv" (absent or null: none) and the keys of the
// patches (absent or null: unchanged).
#ifndef VQ_CORE_API_REQUEST_H_
#define VQ_CORE_API_REQUEST_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/storage/config.h"
#include "core/storage/state.h"

namespace vq::api {

// The kind of client that says hello; this program is always kCli.
enum class Role : std::uint8_t { kGui, kCli };
inline constexpr std::array<std::string_view, 2> kRoleWords = {"gui", "cli"};
constexpr std::span<const std::string_view> enum_words(Role) { return kRoleWords; }

// A change of the settings: each setting that holds a value is set, the others keep theirs.
// "beacon_targets" cannot be changed from a client.
struct ConfigPatch {
  std::optional<std::string> display_name;
  std::optional<std::string> technical_name;
  std::optional<std::string> download_dir;
  std::optional<bool> auto_accept;
  std::optional<bool> play_sounds;
  std::optional<bool> show_notifications;
  std::optional<bool> start_at_login;
  std::optional<std::uint16_t> tcp_port;
  std::optional<std::uint16_t> udp_port;
  std::optional<std::vector<std::string>> manual_peers;
  std::optional<storage::PhotoFormat> photo_format;
  std::optional<bool> check_for_updates;
  std::optional<storage::ChatStyle> chat_style;

  bool operator==(const ConfigPatch&) const = default;
};

// A change of what is remembered about one device; absent members keep their values.
struct PeerPatch {
  std::optional<std::string> alias;  // empty: no alias
  std::optional<bool> pinned;
  std::optional<bool> blocked;
  std::optional<storage::FilesPolicy> files;

  bool operator==(const PeerPatch&) const = default;
};

struct Request {
  // Introduces the client and asks for the whole state; the first request on every link.
  // As the variant's first alternative it has no member initialiser: the variant asks whether
  // it can be default-constructed before Request is complete. Value-initialised, it is kGui.
  struct Hello {
    Role role;
    bool operator==(const Hello&) const = default;
  };
  // The last `limit` entries of conversation `conv`.
  struct History {
    std::string conv;
    std::uint64_t limit = 0;
    bool operator==(const History&) const = default;
  };
  struct SendMessage {
    std::string conv;
    std::string text;
    bool operator==(const SendMessage&) const = default;
  };
  // Offer files and folders to device `peer`.
  struct SendFiles {
    std::string peer;
    std::vector<std::string> paths;
    bool operator==(const SendFiles&) const = default;
  };
  struct CancelTransfer {
    std::string tid;
    bool operator==(const CancelTransfer&) const = default;
  };
  // Accept or decline the incoming offer `tid`.
  struct RespondOffer {
    std::string tid;
    bool accept = false;
    bool operator==(const RespondOffer&) const = default;
  };
  struct MarkRead {
    std::string conv;
    bool operator==(const MarkRead&) const = default;
  };
  struct UpdateConfig {
    ConfigPatch patch;
    bool operator==(const UpdateConfig&) const = default;
  };
  // Add a device by a manually given address.
  struct AddPeer {
    std::string spec;
    bool operator==(const AddPeer&) const = default;
  };
  // Add a device from the text of a connect link.
  struct AddFromLink {
    std::string link;
    bool operator==(const AddFromLink&) const = default;
  };
  // This device's own connect link.
  struct ConnectLink {
    bool operator==(const ConnectLink&) const = default;
  };
  struct UpdatePeer {
    std::string id;
    PeerPatch patch;
    bool operator==(const UpdatePeer&) const = default;
  };
  struct ForgetPeer {
    std::string id;
    bool operator==(const ForgetPeer&) const = default;
  };
  // Forget every unused remembered device, or with `dry_run` only count them.
  struct ForgetUnusedPeers {
    bool dry_run = false;
    bool operator==(const ForgetUnusedPeers&) const = default;
  };
  struct WebReceiveStart {
    bool operator==(const WebReceiveStart&) const = default;
  };
  struct WebReceiveStop {
    bool cancel_uploads = false;
    bool operator==(const WebReceiveStop&) const = default;
  };
  // Whether this client has the user's focus, and which conversation it shows.
  struct SetFocus {
    bool focused = false;
    std::optional<std::string> conv;
    bool operator==(const SetFocus&) const = default;
  };
  struct OpenWindow {
    bool operator==(const OpenWindow&) const = default;
  };
  struct CheckForUpdate {
    bool operator==(const CheckForUpdate&) const = default;
  };
  struct InstallUpdate {
    bool operator==(const InstallUpdate&) const = default;
  };
  // That the service shut down.
  struct Quit {
    bool operator==(const Quit&) const = default;
  };

  // In tag order: the alternative's index is the position of its tag in kRequestTags.
  using Variant =
      std::variant<Hello, History, SendMessage, SendFiles, CancelTransfer, RespondOffer, MarkRead,
                   UpdateConfig, AddPeer, AddFromLink, ConnectLink, UpdatePeer, ForgetPeer,
                   ForgetUnusedPeers, WebReceiveStart, WebReceiveStop, SetFocus, OpenWindow,
                   CheckForUpdate, InstallUpdate, Quit>;
  Variant value;

  bool operator==(const Request&) const = default;
};

inline constexpr std::array<std::string_view, 21> kRequestTags = {"hello",
                                                                  "history",
                                                                  "send_message",
                                                                  "send_files",
                                                                  "cancel_transfer",
                                                                  "respond_offer",
                                                                  "mark_read",
                                                                  "update_config",
                                                                  "add_peer",
                                                                  "add_from_link",
                                                                  "connect_link",
                                                                  "update_peer",
                                                                  "forget_peer",
                                                                  "forget_unused_peers",
                                                                  "web_receive_start",
                                                                  "web_receive_stop",
                                                                  "set_focus",
                                                                  "open_window",
                                                                  "check_for_update",
                                                                  "install_update",
                                                                  "quit"};
static_assert(kRequestTags.size() == std::variant_size_v<Request::Variant>);

template <class Fields>
void members(Fields& f, ConfigPatch& p) {
  f.defaulted("display_name", p.display_name)
      .defaulted("technical_name", p.technical_name)
      .defaulted("download_dir", p.download_dir)
      .defaulted("auto_accept", p.auto_accept)
      .defaulted("play_sounds", p.play_sounds)
      .defaulted("show_notifications", p.show_notifications)
      .defaulted("start_at_login", p.start_at_login)
      .defaulted("tcp_port", p.tcp_port)
      .defaulted("udp_port", p.udp_port)
      .defaulted("manual_peers", p.manual_peers)
      .defaulted("photo_format", p.photo_format)
      .defaulted("check_for_updates", p.check_for_updates)
      .defaulted("chat_style", p.chat_style);
}

template <class Fields>
void members(Fields& f, PeerPatch& p) {
  f.defaulted("alias", p.alias)
      .defaulted("pinned", p.pinned)
      .defaulted("blocked", p.blocked)
      .defaulted("files", p.files);
}

template <class Fields>
void members(Fields& f, Request::Hello& r) {
  f.required("role", r.role);
}
template <class Fields>
void members(Fields& f, Request::History& r) {
  f.required("conv", r.conv).required("limit", r.limit);
}
template <class Fields>
void members(Fields& f, Request::SendMessage& r) {
  f.required("conv", r.conv).required("text", r.text);
}
template <class Fields>
void members(Fields& f, Request::SendFiles& r) {
  f.required("peer", r.peer).required("paths", r.paths);
}
template <class Fields>
void members(Fields& f, Request::CancelTransfer& r) {
  f.required("tid", r.tid);
}
template <class Fields>
void members(Fields& f, Request::RespondOffer& r) {
  f.required("tid", r.tid).required("accept", r.accept);
}
template <class Fields>
void members(Fields& f, Request::MarkRead& r) {
  f.required("conv", r.conv);
}
template <class Fields>
void members(Fields& f, Request::UpdateConfig& r) {
  f.required("patch", r.patch);
}
template <class Fields>
void members(Fields& f, Request::AddPeer& r) {
  f.required("spec", r.spec);
}
template <class Fields>
void members(Fields& f, Request::AddFromLink& r) {
  f.required("link", r.link);
}
template <class Fields>
void members(Fields& f, Request::UpdatePeer& r) {
  f.required("id", r.id).required("patch", r.patch);
}
template <class Fields>
void members(Fields& f, Request::ForgetPeer& r) {
  f.required("id", r.id);
}
template <class Fields>
void members(Fields& f, Request::ForgetUnusedPeers& r) {
  f.required("dry_run", r.dry_run);
}
template <class Fields>
void members(Fields& f, Request::WebReceiveStop& r) {
  f.required("cancel_uploads", r.cancel_uploads);
}
template <class Fields>
void members(Fields& f, Request::SetFocus& r) {
  f.required("focused", r.focused).optional("conv", r.conv);
}

Status read(const json::Value& v, ConfigPatch& out);
Status read(const json::Value& v, PeerPatch& out);
void write(json::Writer& w, const ConfigPatch& p);
void write(json::Writer& w, const PeerPatch& p);

// Appends the compact JSON text of `request` as the next value in `w`: the object of its
// tag, then its members. Cannot fail.
void write_request(json::Writer& w, const Request& request);
inline void write(json::Writer& w, const Request& request) { write_request(w, request); }
// Fails on an unknown tag, a missing or repeated member, or a member of the wrong type;
// `out` is then unchanged.
Status read(const json::Value& v, Request& out);

}  // namespace vq::api

#endif  // VQ_CORE_API_REQUEST_H_
