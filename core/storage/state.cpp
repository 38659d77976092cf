/*
 * Converts the state record and its remembered devices to and from the JSON of "state.json".
 * SeenPeer has its own read and write so that user choices left at their defaults are not written,
 * and so that its standing travels as a "new" flag. State goes through the generic record reader
 * and writer by way of members(). read_state_text parses, then reads, and turns any failure into
 * an empty State.
 */
#include "core/storage/state.h"

#include "core/json/parse.h"
#include "core/json/record.h"

namespace vq::storage {

Status read(const json::Value& v, SeenPeer& out) {
  // Read into a local so that `out` stays untouched when VQ_TRY returns early on a refusal.
  SeenPeer p;
  // "new" is no member of SeenPeer: it is read into this flag and mapped onto `standing`, which
  // stays kSaved when the key is absent.
  bool new_device = false;
  VQ_TRY(json::RecordReader("struct SeenPeer")
             .required("name", p.name)
             .required("tech", p.tech)
             .required("os", p.os)
             .defaulted("kind", p.kind)
             .required("ver", p.ver)
             .required("host", p.host)
             .required("port", p.port)
             .required("last_seen", p.last_seen)
             .defaulted("alias", p.alias)
             .defaulted("pinned", p.pinned)
             .defaulted("blocked", p.blocked)
             .defaulted("files", p.files)
             .defaulted("new", new_device)
             .read(v));
  // Only kNew is brought back, so a record read from text is always either kSaved or kNew.
  if (new_device) p.standing = Standing::kNew;
  out = std::move(p);
  return Status();
}

void write(json::Writer& w, const SeenPeer& p) {
  w.begin_object();
  json::field(w, "name", p.name);
  json::field(w, "tech", p.tech);
  json::field(w, "os", p.os);
  json::field(w, "kind", p.kind);
  json::field(w, "ver", p.ver);
  json::field(w, "host", p.host);
  json::field(w, "port", p.port);
  json::field(w, "last_seen", p.last_seen);
  // Each optional member is written only when it differs from the default its defaulted read uses,
  // so a write followed by a read gives an equal SeenPeer.
  if (!p.alias.empty()) json::field(w, "alias", p.alias);
  if (p.pinned) json::field(w, "pinned", p.pinned);
  if (p.blocked) json::field(w, "blocked", p.blocked);
  if (p.files != FilesPolicy::kFollowSettings) json::field(w, "files", p.files);
  // A kSighting or kUnknown standing writes nothing here and so reads back as kSaved.
  if (p.standing == Standing::kNew) json::field(w, "new", true);
  w.end_object();
}

Status read(const json::Value& v, State& out) { return json::read_record(v, "struct State", out); }

void write(json::Writer& w, const State& s) { json::write_record(w, s); }

std::string state_text(const State& s) { return json::to_text(s, json::Layout::kPretty); }

State read_state_text(std::string_view text) {
  Result<json::Value> v = json::parse(text);
  State s;
  // A value that parses but is refused may have partly filled `s`, so a fresh State is returned
  // instead.
  if (!v.ok() || !read(*v, s).ok()) return State();
  return s;
}

}  // namespace vq::storage
