/*
 * Reads and writes PeerInfo through the generic record code, driven by the members list in its
 * header.
 */
#include "core/api/peer_info.h"

#include "core/json/record.h"

namespace vq::api {

Status read(const json::Value& v, PeerInfo& out) {
  return json::read_record(v, "struct PeerInfo", out);
}

void write(json::Writer& w, const PeerInfo& p) { json::write_record(w, p); }

}  // namespace vq::api
