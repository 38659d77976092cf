/*
 * Reads and writes the update status and the offered version through the shared record helpers and
 * the member lists in update.h.
 */
#include "core/api/update.h"

#include "core/json/record.h"

namespace vq::api {

Status read(const json::Value& v, UpdateInfo& out) {
  // The name passed here appears in errors such as "expected struct UpdateStatus".
  return json::read_record(v, "struct UpdateInfo", out);
}

Status read(const json::Value& v, UpdateStatus& out) {
  return json::read_record(v, "struct UpdateStatus", out);
}

void write(json::Writer& w, const UpdateInfo& i) { json::write_record(w, i); }
void write(json::Writer& w, const UpdateStatus& s) { json::write_record(w, s); }

}  // namespace vq::api
