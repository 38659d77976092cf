/*
 * Converts outgoing jobs to and from their pretty-printed JSON outbox text through the json record
 * helpers. It also derives a job's wire offer and its outbox path. Serialising refuses a job whose
 * absolute paths are not valid UTF-8. Parsing turns both JSON syntax errors and record mismatches
 * into the returned Status. The read and write overloads for ScannedTop and ScannedFile give the
 * record code a way to handle these element types.
 */
#include "core/transfer/send/outgoing_job.h"

#include "core/json/parse.h"
#include "core/json/record.h"
#include "core/platform/utf8.h"

namespace vq::transfer {

namespace {

// The outbox file of a one-file job is about this long.
constexpr std::size_t kJobReserve = 128;

// Checks every top's and every file's absolute path; the first invalid one stops the check.
bool paths_are_text(const OutgoingJob& job) {
  for (const ScannedTop& top : job.tops) {
    if (!platform::is_valid_utf8(top.abs)) return false;
  }
  for (const ScannedFile& file : job.files) {
    if (!platform::is_valid_utf8(file.abs)) return false;
  }
  return true;
}

}  // namespace

Status read(const json::Value& v, ScannedTop& out) {
  return json::read_record(v, "struct ScannedTop", out);
}

Status read(const json::Value& v, ScannedFile& out) {
  return json::read_record(v, "struct ScannedFile", out);
}

void write(json::Writer& w, const ScannedTop& top) { json::write_record(w, top); }
void write(json::Writer& w, const ScannedFile& file) { json::write_record(w, file); }

Result<std::string> outgoing_job_json(const OutgoingJob& job) {
  // Names and labels come from the same lossy conversion and are always text; the absolute
  // paths are the file system's own bytes.
  if (!paths_are_text(job)) return Status::error("path contains invalid UTF-8 characters");
  std::string out;
  // The reserve is only a starting size, and the string grows for larger jobs.
  out.reserve(kJobReserve);
  json::Writer w(out, json::Layout::kPretty);
  json::write_record(w, job);
  return out;
}

Result<OutgoingJob> parse_outgoing_job(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  if (!value.ok()) return value.status();
  OutgoingJob job;
  VQ_TRY(json::read_record(*value, "struct OutgoingJob", job));
  return job;
}

std::vector<wire::OfferTop> offer_tops(const std::vector<ScannedTop>& tops) {
  std::vector<wire::OfferTop> out;
  out.reserve(tops.size());
  for (const ScannedTop& top : tops) out.push_back(wire::OfferTop{top.name, top.dir});
  return out;
}

// The offer carries the tid, each top's name and dir flag, each file's relative path and size in
// job order, the dirs and the total; absolute paths never appear in it.
wire::Offer offer_of(const OutgoingJob& job) {
  wire::Offer offer{job.tid, offer_tops(job.tops), {}, job.dirs, job.total};
  offer.files.reserve(job.files.size());
  for (const ScannedFile& file : job.files)
    offer.files.push_back(wire::OfferFile{file.rel, file.size});
  return offer;
}

// For tid "abc" this gives data_dir/outbox/abc.json, the name tid_of_file in outbox.cpp maps back
// to "abc".
std::filesystem::path outbox_job_path(const std::filesystem::path& data_dir, std::string_view tid) {
  return data_dir / "outbox" / (std::string(tid) + ".json");
}

}  // namespace vq::transfer
