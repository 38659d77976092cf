/*
 * Maps PartialMeta to and from JSON text. members() lists the five fields once for both the
 * generic record reader and writer. The files and tops lists are read and written as two-element
 * arrays through read and write overloads that the record code finds by lookup. parse_partial_meta
 * parses the whole text, then reads the record from it.
 */
#include "core/transfer/receive/partial_meta.h"

#include "core/json/parse.h"
#include "core/json/read.h"
#include "core/json/record.h"

namespace vq::transfer {

// Outside the unnamed namespace: the record code finds it by argument-dependent lookup.
template <class Fields>
void members(Fields& f, PartialMeta& meta) {
  // This order is the key order in the written text and the position each value must take in the
  // array form.
  f.required("tid", meta.tid)
      .required("sender_id", meta.sender_id)
      .required("files", meta.files)
      .required("tops", meta.tops)
      .required("created", meta.created);
}

namespace {

constexpr std::string_view kPair = "a tuple of size 2";

// Reads a list of two-element arrays; `read_pair` reads the two values of one element.
template <class T, class ReadPair>
Status read_pairs(const json::Value& v, std::vector<T>& out, ReadPair read_pair) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  // Elements go into a local vector and are moved to `out` only when all are read, so a failure
  // leaves `out` unchanged.
  std::vector<T> items;
  items.reserve(v.as_array().size());
  for (const json::Value& element : v.as_array()) {
    // An element given as an object, such as {"rel":…}, is refused here.
    if (!element.is_array()) return json::invalid_type(element, kPair);
    const json::Value::Array& pair = element.as_array();
    if (pair.size() != 2) return json::invalid_length(pair.size(), kPair);
    // The element is appended first and then filled; on failure the whole local vector is dropped.
    VQ_TRY(read_pair(pair[0], pair[1], items.emplace_back()));
  }
  out = std::move(items);
  return Status();
}

}  // namespace

Status read_partial_files(const json::Value& v, std::vector<PartialFile>& out) {
  return read_pairs(v, out, [](const json::Value& a, const json::Value& b, PartialFile& file) {
    VQ_TRY(json::read(a, file.rel));
    // The size must be an unsigned integer, so -1 and 1.5 fail.
    return json::read(b, file.size);
  });
}

Status read_partial_tops(const json::Value& v, std::vector<PartialTop>& out) {
  return read_pairs(v, out, [](const json::Value& a, const json::Value& b, PartialTop& top) {
    VQ_TRY(json::read(a, top.offered));
    // Both values of a top must be strings; a number fails.
    return json::read(b, top.local);
  });
}

Status read(const json::Value& v, std::vector<PartialFile>& out) {
  return read_partial_files(v, out);
}

Status read(const json::Value& v, std::vector<PartialTop>& out) {
  return read_partial_tops(v, out);
}

void write(json::Writer& w, const PartialFile& file) {
  w.begin_array();
  // Written as [rel, size], the same order read_partial_files expects.
  w.string(file.rel);
  w.u64(file.size);
  w.end_array();
}

void write(json::Writer& w, const PartialTop& top) {
  w.begin_array();
  w.string(top.offered);
  w.string(top.local);
  w.end_array();
}

std::string partial_meta_text(const PartialMeta& meta) {
  std::string out;
  // The pretty layout puts each value of a nested pair on its own line.
  json::Writer w(out, json::Layout::kPretty);
  json::write_record(w, meta);
  return out;
}

Result<PartialMeta> parse_partial_meta(std::string_view text) {
  // The whole text must be one JSON value: text after it, or empty text, fails here.
  VQ_ASSIGN_OR_RETURN(json::Value value, json::parse(text));
  PartialMeta meta;
  VQ_TRY(json::read_record(value, "struct PartialMeta", meta));
  return meta;
}

}  // namespace vq::transfer
