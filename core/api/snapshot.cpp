/*
 * Reads and writes Snapshot as a record, following its members() list.
 */
#include "core/api/snapshot.h"

#include "core/json/record.h"

namespace vq::api {

Status read(const json::Value& v, Snapshot& out) {
  return json::read_record(v, "struct Snapshot", out);
}

void write(json::Writer& w, const Snapshot& s) { json::write_record(w, s); }

}  // namespace vq::api
