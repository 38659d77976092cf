/*
 * Moves Config to and from JSON: read applies the member list onto a copy of the caller's Config,
 * so absent members keep its values, and the text functions print or parse the pretty layout.
 */
#include "core/storage/config.h"

#include "core/json/parse.h"
#include "core/json/record.h"

namespace vq::storage {

Status read(const json::Value& v, Config& out) {
  // Not read_record: absent members keep the caller's defaults, not the member initialisers.
  Config c = out;
  json::RecordReader reader("struct Config");
  members(reader, c);
  VQ_TRY(reader.read(v));
  // Committed only after a full read.
  out = std::move(c);
  return Status();
}

void write(json::Writer& w, const Config& c) { json::write_record(w, c); }

std::string config_text(const Config& c) { return json::to_text(c, json::Layout::kPretty); }

Result<Config> read_config_text(std::string_view text, const Config& defaults) {
  VQ_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  Config c = defaults;
  VQ_TRY(read(v, c));
  return c;
}

}  // namespace vq::storage
