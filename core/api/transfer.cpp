/*
 * Reads and writes transfer rows and pending offers through the shared record helpers, which walk
 * the member lists declared with the types.
 */
#include "core/api/transfer.h"

#include "core/json/record.h"

namespace vq::api {

Status read(const json::Value& v, TransferSnapshot& out) {
  // The name given here is the one error messages quote, as in "expected struct TransferSnapshot
  // with 15 elements".
  return json::read_record(v, "struct TransferSnapshot", out);
}

Status read(const json::Value& v, PendingOffer& out) {
  return json::read_record(v, "struct PendingOffer", out);
}

void write(json::Writer& w, const TransferSnapshot& t) { json::write_record(w, t); }
void write(json::Writer& w, const PendingOffer& o) { json::write_record(w, o); }

}  // namespace vq::api
