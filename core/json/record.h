// Records that list their members once, for reading and writing alike.
//
// A record type R declares, in its own namespace, the list of its members in declared order:
//
//   template <class Fields>
//   void members(Fields& f, Accept& a) {
//     f.required("tid", a.tid).defaulted("resume", a.resume).optional("reason", a.reason);
//   }
//
// RecordReader takes those calls to read R (read_record), MemberWriter takes them to write it
// (write_record): every member in declared order, an absent optional as null. So the reader
// and the writer of a record cannot disagree on its keys or their order.
#ifndef VQ_CORE_JSON_RECORD_H_
#define VQ_CORE_JSON_RECORD_H_

#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/json/read.h"
#include "core/json/value.h"
#include "core/json/writer.h"

namespace vq::json {

// Writes members through the calls of a member list. `w` must outlive it.
class MemberWriter {
 public:
  explicit MemberWriter(Writer& w) : w_(w) {}
  MemberWriter(const MemberWriter&) = delete;
  MemberWriter& operator=(const MemberWriter&) = delete;

  template <class T>
  MemberWriter& required(std::string_view key, const T& value) {
    field(w_, key, value);
    return *this;
  }
  template <class T>
  MemberWriter& optional(std::string_view key, const std::optional<T>& value) {
    field(w_, key, value);
    return *this;
  }
  template <class T>
  MemberWriter& defaulted(std::string_view key, const T& value) {
    field(w_, key, value);
    return *this;
  }

 private:
  Writer& w_;
};

// A record without members (an empty struct) lists none: an object of it may hold anything,
// an array of it nothing.
template <class Fields, class R>
requires std::is_empty_v<R>
void members(Fields&, R&) {}

// Appends the members of `record` to the object open in `w`.
template <class R>
void write_members(Writer& w, const R& record) {
  MemberWriter fields(w);
  // The member list takes its record mutable because RecordReader fills it; MemberWriter
  // only reads.
  members(fields, const_cast<R&>(record));
}

// Writes `record` as an object of its members.
template <class R>
void write_record(Writer& w, const R& record) {
  w.begin_object();
  write_members(w, record);
  w.end_object();
}

// Writes a tagged record whose variants list their members: an object holding the tag key
// with the word of the alternative `value` holds (its index in `tags`), then its members.
template <class Variant>
void write_tagged(Writer& w, std::string_view tag_key, std::span<const std::string_view> tags,
                  const Variant& value) {
  w.begin_object();
  field(w, tag_key, tags[value.index()]);
  std::visit([&w](const auto& body) { write_members(w, body); }, value);
  w.end_object();
}

// Reads a record from `body` (a Value, or the body of a tagged record) by its member list;
// `name` is the record's expectation in errors ("struct Offer", ...). Members that are
// defaulted keep the values R's member initialisers give. On failure `out` is unchanged.
template <class Body, class R>
Status read_record(const Body& body, std::string_view name, R& out) {
  R record{};
  RecordReader reader(name);
  members(reader, record);
  VQ_TRY(reader.read(body));
  out = std::move(record);
  return Status();
}

// Reads the body of a tagged record as its alternative Alt and wraps it in Record, whose
// one member is a variant holding Alt.
template <class Record, class Alt>
Result<Record> read_variant(const Tagged& body, std::string_view name) {
  Alt alt{};
  VQ_TRY(read_record(body, name, alt));
  return Record{std::move(alt)};
}

}  // namespace vq::json

#endif  // VQ_CORE_JSON_RECORD_H_
