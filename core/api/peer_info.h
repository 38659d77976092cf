// PeerInfo: one remembered device as clients see it, as the service link carries it.
//
//   {"id":"mfrg…","name":"Ann","device_name":"Ann's phone","tech":"anns_phone","os":"android",
//    "kind":"phone","ver":"2.0.0","host":"192.168.1.20","port":47821,"online":true,
//    "last_seen":1709800000000,"pinned":true,"blocked":false,"files":"always_ask"}
//
// On reading, "device_name" (empty), "pinned", "blocked" (false) and "files"
// ("follow_settings") may be absent but not null; the other ten members are required. The
// array form needs the first eleven elements and may leave the last three off.
#ifndef VQ_CORE_API_PEER_INFO_H_
#define VQ_CORE_API_PEER_INFO_H_

#include <cstdint>
#include <string>

#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/storage/state.h"
#include "core/wire/device_kind.h"

namespace vq::api {

struct PeerInfo {
  std::string id;           // device id; also the id of the conversation with it
  std::string name;         // the label to show: the alias when set, else device_name
  std::string device_name;  // the name the device announces
  std::string tech;
  std::string os;
  wire::DeviceKind kind = wire::DeviceKind::kComputer;
  std::string ver;
  std::string host;  // last known IP address, as text
  std::uint16_t port = 0;
  bool online = false;         // a session with it is live
  std::int64_t last_seen = 0;  // milliseconds since the Unix epoch
  bool pinned = false;
  bool blocked = false;
  storage::FilesPolicy files = storage::FilesPolicy::kFollowSettings;

  bool operator==(const PeerInfo&) const = default;
};

template <class Fields>
void members(Fields& f, PeerInfo& p) {
  f.required("id", p.id)
      .required("name", p.name)
      .defaulted("device_name", p.device_name)
      .required("tech", p.tech)
      .required("os", p.os)
      .required("kind", p.kind)
      .required("ver", p.ver)
      .required("host", p.host)
      .required("port", p.port)
      .required("online", p.online)
      .required("last_seen", p.last_seen)
      .defaulted("pinned", p.pinned)
      .defaulted("blocked", p.blocked)
      .defaulted("files", p.files);
}

Status read(const json::Value& v, PeerInfo& out);
void write(json::Writer& w, const PeerInfo& p);

}  // namespace vq::api

#endif  // VQ_CORE_API_PEER_INFO_H_
