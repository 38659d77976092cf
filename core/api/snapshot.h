// Snapshot: the whole state a client starts from, the answer to its "hello".
//
//   {"device_id":"mfrg…","fingerprint":"mfrg-gzdf-mztw","version":"2.0.0-alpha.8",
//    "tcp_port":47821,"config":{…},"peers":[…],"transfers":[…],"offers":[…],
//    "unread":{"everyone":2},"update":{}}
//
// On reading, "update" may be absent (the empty status) but not null; the other nine members
// are required. In "unread" a conversation given twice keeps its later count. The array form
// may leave "update" off.
//
// "config" is the settings record of config.json. A member it lacks takes the record's own
// default, and for the names and the download folder, which default_config() would take from
// the computer, the empty text: record reading does no I/O, and every service writes them.
#ifndef VQ_CORE_API_SNAPSHOT_H_
#define VQ_CORE_API_SNAPSHOT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/api/peer_info.h"
#include "core/api/transfer.h"
#include "core/api/update.h"
#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/storage/config.h"

namespace vq::api {

struct Snapshot {
  std::string device_id;
  std::string fingerprint;
  std::string version;         // of the engine that answers
  std::uint16_t tcp_port = 0;  // where the engine accepts devices; may differ from the config's
  storage::Config config;
  std::vector<PeerInfo> peers;
  std::vector<TransferSnapshot> transfers;
  std::vector<PendingOffer> offers;
  std::map<std::string, std::uint32_t> unread;  // conversation id to unread incoming entries
  UpdateStatus update;

  bool operator==(const Snapshot&) const = default;
};

template <class Fields>
void members(Fields& f, Snapshot& s) {
  f.required("device_id", s.device_id)
      .required("fingerprint", s.fingerprint)
      .required("version", s.version)
      .required("tcp_port", s.tcp_port)
      .required("config", s.config)
      .required("peers", s.peers)
      .required("transfers", s.transfers)
      .required("offers", s.offers)
      .required("unread", s.unread)
      .defaulted("update", s.update);
}

Status read(const json::Value& v, Snapshot& out);
void write(json::Writer& w, const Snapshot& s);

}  // namespace vq::api

#endif  // VQ_CORE_API_SNAPSHOT_H_
