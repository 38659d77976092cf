/*
 * Maps FileSummary and ChatEntry to and from JSON objects, and parses and builds history-file
 * lines. Reading fills a fresh value and assigns it to the output only on success. Writing leaves
 * out absent optionals, a false delivered and empty paths. A line is first tested as an
 * acknowledgement, then as an entry.
 */
#include "core/storage/chat_entry.h"

#include "core/json/parse.h"

namespace vq::storage {

Status read(const json::Value& v, FileSummary& out) {
  // Filling a local first leaves `out` unchanged when any field fails; the ChatEntry reader below
  // works the same way.
  FileSummary f;
  VQ_TRY(json::RecordReader("struct FileSummary")
             .required("label", f.label)
             .required("bytes", f.bytes)
             .required("count", f.count)
             .defaulted("paths", f.paths)
             .read(v));
  out = std::move(f);
  return Status();
}

void write(json::Writer& w, const FileSummary& f) {
  w.begin_object();
  json::field(w, "label", f.label);
  json::field(w, "bytes", f.bytes);
  json::field(w, "count", f.count);
  // Empty paths are left out, and reading defaults them back to empty, so a summary round-trips.
  if (!f.paths.empty()) json::field(w, "paths", f.paths);
  w.end_object();
}

Status read(const json::Value& v, ChatEntry& out) {
  ChatEntry e;
  VQ_TRY(json::RecordReader("struct ChatEntry")
             .required("kind", e.kind)
             .required("dir", e.dir)
             .required("conv", e.conv)
             .required("sender_id", e.sender_id)
             .required("sender_name", e.sender_name)
             .optional("text", e.text)
             .optional("file", e.file)
             .required("ts", e.ts)
             .required("mid", e.mid)
             .defaulted("delivered", e.delivered)
             .read(v));
  out = std::move(e);
  return Status();
}

void write(json::Writer& w, const ChatEntry& e) {
  w.begin_object();
  json::field(w, "kind", e.kind);
  json::field(w, "dir", e.dir);
  json::field(w, "conv", e.conv);
  json::field(w, "sender_id", e.sender_id);
  json::field(w, "sender_name", e.sender_name);
  if (e.text) json::field(w, "text", *e.text);
  if (e.file) json::field(w, "file", *e.file);
  json::field(w, "ts", e.ts);
  json::field(w, "mid", e.mid);
  // Writing delivered only when true is undone by the reader's false default, so both states
  // survive a round trip.
  if (e.delivered) json::field(w, "delivered", e.delivered);
  w.end_object();
}

namespace {

// The mid of an acknowledgement: the string value of the one `ack` key of an object.
const std::string* ack_of(const json::Value& v) {
  // A non-object, a second ack key or a non-string ack gives nullptr, and the line is then tried
  // as an entry.
  if (!v.is_object()) return nullptr;
  const json::Value* ack = nullptr;
  for (const json::Member& m : v.as_object()) {
    if (m.key != "ack") continue;
    if (ack != nullptr) return nullptr;
    ack = &m.value;
  }
  return ack != nullptr && ack->is_string() ? &ack->as_string() : nullptr;
}

}  // namespace

Result<Line> parse_history_line(std::string_view text) {
  VQ_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  Line line;
  // The acknowledgement test runs first, so an object that also carries every entry key still
  // counts as an ack.
  if (const std::string* mid = ack_of(v)) {
    line.kind = Line::Kind::kAck;
    line.ack = *mid;
    return line;
  }
  // Any entry reading error is replaced by one fixed message, so callers see the same text
  // whatever key or value was wrong.
  if (!read(v, line.entry).ok()) {
    return Status::io(ErrorKind::kInvalidData,
                      "data did not match any variant of untagged enum Line");
  }
  line.kind = Line::Kind::kEntry;
  return line;
}

std::string entry_line(const ChatEntry& e) { return json::to_text(e); }

std::string ack_line(std::string_view mid) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  json::field(w, "ack", mid);
  w.end_object();
  return out;
}

}  // namespace vq::storage
