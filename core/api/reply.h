// Reply: the successful answer to one Request. On the link a reply is an object whose member
// "type" names the variant, written first, beside the variant's one payload member:
//
//   {"type":"ok"}
//   {"type":"count","count":3}
//   {"type":"transfer","tid":"9f…"}
//
// On reading, "type" may stand anywhere and may also be the variant's index (0 to 9); the
// payload member is required, and an "ok" skips whatever else its object holds. In the array
// form the tag stands alone for "ok" and is followed by the payload for the others.
#ifndef VQ_CORE_API_REPLY_H_
#define VQ_CORE_API_REPLY_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/api/peer_info.h"
#include "core/api/snapshot.h"
#include "core/api/web_receive.h"
#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/storage/chat_entry.h"

namespace vq::api {

struct Reply {
  // The request was carried out.
  struct Ok {
    bool operator==(const Ok&) const = default;
  };
  // The whole current state (hello).
  struct Snapshot {
    api::Snapshot snapshot;
    bool operator==(const Snapshot&) const = default;
  };
  // A conversation's entries, oldest first (history).
  struct History {
    std::vector<storage::ChatEntry> entries;
    bool operator==(const History&) const = default;
  };
  // The entry recorded for a sent message (send_message).
  struct Entry {
    storage::ChatEntry entry;
    bool operator==(const Entry&) const = default;
  };
  // The id of the transfer just started (send_files).
  struct Transfer {
    std::string tid;
    bool operator==(const Transfer&) const = default;
  };
  // Whether the settings change needs a restart: a port changed (update_config).
  struct Config {
    bool restart_required = false;
    bool operator==(const Config&) const = default;
  };
  // This device's connect link (connect_link).
  struct Link {
    std::string link;
    bool operator==(const Link&) const = default;
  };
  // The device's record after the change (update_peer, add_from_link).
  struct Peer {
    PeerInfo peer;
    bool operator==(const Peer&) const = default;
  };
  // The state of receiving from browsers (web_receive_start).
  struct WebReceive {
    WebReceiveState state;
    bool operator==(const WebReceive&) const = default;
  };
  // How many devices were forgotten, or would be (forget_unused_peers).
  struct Count {
    std::uint64_t count = 0;
    bool operator==(const Count&) const = default;
  };

  // In tag order: the alternative's index is the position of its tag in kReplyTags.
  using Variant =
      std::variant<Ok, Snapshot, History, Entry, Transfer, Config, Link, Peer, WebReceive, Count>;
  Variant value;

  bool operator==(const Reply&) const = default;
};

inline constexpr std::array<std::string_view, 10> kReplyTags = {
    "ok",     "snapshot", "history", "entry",       "transfer",
    "config", "link",     "peer",    "web_receive", "count"};
static_assert(kReplyTags.size() == std::variant_size_v<Reply::Variant>);

template <class Fields>
void members(Fields& f, Reply::Snapshot& r) {
  f.required("snapshot", r.snapshot);
}
template <class Fields>
void members(Fields& f, Reply::History& r) {
  f.required("entries", r.entries);
}
template <class Fields>
void members(Fields& f, Reply::Entry& r) {
  f.required("entry", r.entry);
}
template <class Fields>
void members(Fields& f, Reply::Transfer& r) {
  f.required("tid", r.tid);
}
template <class Fields>
void members(Fields& f, Reply::Config& r) {
  f.required("restart_required", r.restart_required);
}
template <class Fields>
void members(Fields& f, Reply::Link& r) {
  f.required("link", r.link);
}
template <class Fields>
void members(Fields& f, Reply::Peer& r) {
  f.required("peer", r.peer);
}
template <class Fields>
void members(Fields& f, Reply::WebReceive& r) {
  f.required("state", r.state);
}
template <class Fields>
void members(Fields& f, Reply::Count& r) {
  f.required("count", r.count);
}

// Fails on an unknown tag, a missing or repeated payload, or a payload its record's reader
// refuses; `out` is then unchanged.
Status read(const json::Value& v, Reply& out);
void write(json::Writer& w, const Reply& r);

}  // namespace vq::api

#endif  // VQ_CORE_API_REPLY_H_
