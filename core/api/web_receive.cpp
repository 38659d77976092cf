/*
 * Reads and writes the browser-upload records through the shared record helpers and the member
 * lists in web_receive.h.
 */
#include "core/api/web_receive.h"

#include "core/json/record.h"

namespace vq::api {

Status read(const json::Value& v, WebUpload& out) {
  // The quoted name appears in length errors such as "expected struct WebUpload with 8 elements".
  return json::read_record(v, "struct WebUpload", out);
}

Status read(const json::Value& v, WebReceiveState& out) {
  return json::read_record(v, "struct WebReceiveState", out);
}

void write(json::Writer& w, const WebUpload& u) { json::write_record(w, u); }
void write(json::Writer& w, const WebReceiveState& s) { json::write_record(w, s); }

}  // namespace vq::api
