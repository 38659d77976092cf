/*
 * Binds the offer records to the generic JSON record reader and writer, giving each read the
 * struct name that its error messages quote.
 */
#include "core/wire/offer.h"

#include "core/json/record.h"

namespace vq::wire {

Status read(const json::Value& v, OfferTop& out) {
  return json::read_record(v, "struct OfferTop", out);
}

Status read(const json::Value& v, OfferFile& out) {
  return json::read_record(v, "struct OfferFile", out);
}

Status read(const json::Value& v, ResumePoint& out) {
  return json::read_record(v, "struct ResumePoint", out);
}

void write(json::Writer& w, const OfferTop& top) { json::write_record(w, top); }
void write(json::Writer& w, const OfferFile& file) { json::write_record(w, file); }
void write(json::Writer& w, const ResumePoint& point) { json::write_record(w, point); }

// write_members adds no braces of its own, so the members join the frame object already open
// beside its tag.
void write_offer_json(json::Writer& w, const Offer& offer) { json::write_members(w, offer); }

Result<Offer> parse_offer_json(const json::Tagged& body) {
  Offer offer;
  VQ_TRY(json::read_record(body, "struct Offer", offer));
  return offer;
}

}  // namespace vq::wire
