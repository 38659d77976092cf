// Reading records out of json::Value trees, by one set of rules:
//
// - A record is an object whose members are matched by exact key, in any order; unknown keys
//   are skipped with their values; a known key given twice fails with "duplicate field `k`";
//   a required key that is absent fails with "missing field `k`", naming the first absent one
//   in declared order. A record may also be an array of its member values in declared order.
// - Each value must have its member's type: "invalid type: {found}, expected {what}" or, for
//   an integer out of range, "invalid value: {found}, expected {what}". Found values are
//   described as "integer `5`", "floating point `1.5`", "string \"x\"", "boolean `true`",
//   "null", "sequence" or "map".
// - Enumerated values are their words, matched exactly ("unknown variant `{}`, expected {}"),
//   or a one-key object whose key is the word and whose value is null or {}.
// - A tagged record names its variant under a tag key that may stand anywhere among its
//   members; in the array form the tag comes first.
//
// Every reader writes its output only when it succeeds, unless noted.
#ifndef VQ_CORE_JSON_READ_H_
#define VQ_CORE_JSON_READ_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/json/value.h"
#include "core/json/word_enum.h"

namespace vq::json {

// The error texts of record reading.
Status missing_field(std::string_view key);
Status duplicate_field(std::string_view key);
// "unknown variant `{word}`, expected {one_of(words)}".
Status unknown_variant(std::string_view word, std::span<const std::string_view> words);
Status invalid_type(const Value& found, std::string_view expected);
Status invalid_value(const Value& found, std::string_view expected);
Status invalid_length(std::size_t length, std::string_view expected);
// How a found value is named in an error: "integer `5`", "string \"x\"", "map", ...
std::string describe(const Value& v);
// "`a`" for one word, "`a` or `b`" for two, "one of `a`, `b`, `c`" for more.
std::string one_of(std::span<const std::string_view> words);

// Value readers, one per member type.
Status read(const Value& v, std::string& out);  // "a string"
Status read(const Value& v, bool& out);         // "a boolean"
Status read(const Value& v, std::uint8_t& out);
Status read(const Value& v, std::uint16_t& out);
Status read(const Value& v, std::uint32_t& out);
Status read(const Value& v, std::uint64_t& out);
Status read(const Value& v, std::int32_t& out);
Status read(const Value& v, std::int64_t& out);

// An enumerated value: its word as a string, or a one-key object {"word": null} or
// {"word": {}}. Yields the word's position in `words`.
Status read_unit_variant(const Value& v, std::span<const std::string_view> words,
                         std::size_t& index);

// Reads an enumeration whose values are 0, 1, ... in the order of `words`.
template <class E>
Status read_enum(const Value& v, std::span<const std::string_view> words, E& out) {
  std::size_t index = 0;
  VQ_TRY(read_unit_variant(v, words, index));
  out = static_cast<E>(index);
  return Status();
}

// An enumeration that declares its words (word_enum.h); other words fail with
// "unknown variant `{}`, expected {}", other values with invalid type.
template <WordEnum E>
Status read(const Value& v, E& out) {
  return read_enum(v, enum_words(E{}), out);
}

// null reads as no value; anything else by T's reader.
template <class T>
Status read(const Value& v, std::optional<T>& out);
// An array ("a sequence"); the first failing element fails the list.
template <class T>
Status read(const Value& v, std::vector<T>& out);
// An object ("a map") whose keys are the map's keys; a repeated key's later value wins.
template <class T>
Status read(const Value& v, std::map<std::string, T>& out);

template <class T>
Status read(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return Status();
  }
  T value{};
  VQ_TRY(read(v, value));
  out = std::move(value);
  return Status();
}

template <class T>
Status read(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> items;
  items.reserve(v.as_array().size());
  for (const Value& element : v.as_array()) {
    VQ_TRY(read(element, items.emplace_back()));
  }
  out = std::move(items);
  return Status();
}

template <class T>
Status read(const Value& v, std::map<std::string, T>& out) {
  if (!v.is_object()) return invalid_type(v, "a map");
  std::map<std::string, T> items;
  for (const Member& m : v.as_object()) {
    T value{};
    VQ_TRY(read(m.value, value));
    items.insert_or_assign(m.key, std::move(value));
  }
  out = std::move(items);
  return Status();
}

// Reads a value of T by T's reader; a convenience for callers that want a Result.
template <class T>
Result<T> read_as(const Value& v) {
  T out{};
  VQ_TRY(read(v, out));
  return out;
}

// The position of `word` in `words`, compared byte for byte; any other word fails with
// unknown variant. `index` is left unchanged on failure.
Status find_word(std::string_view word, std::span<const std::string_view> words,
                 std::size_t& index);

// The value of an enumeration that declares its words (word_enum.h) named by `word`,
// compared byte for byte; other words fail with "unknown variant `{}`, expected {}".
template <WordEnum E>
Result<E> enum_from_word(std::string_view word) {
  std::size_t index = 0;
  VQ_TRY(find_word(word, enum_words(E{}), index));
  return static_cast<E>(index);
}

// Whether a tag may also be given as the variant's index, a JSON integer.
enum class TagIndex : std::uint8_t { kRefused, kAccepted };

// Reads the value of a tag: a string naming one of `tags`, or (when accepted) an integer
// below tags.size(). Anything else fails with invalid type expecting "variant identifier";
// an unknown word with unknown variant; an index out of range with invalid value.
Status read_tag(const Value& v, std::span<const std::string_view> tags, TagIndex index,
                std::size_t& variant);

// A tagged record split into its variant and its body.
struct Tagged {
  std::size_t variant = 0;
  bool is_array = false;
  std::vector<const Member*> members;  // object form: every member but the tag
  std::span<const Value> elements;     // array form: the elements after the tag
};

// Splits `v` into the variant named by its tag and the rest. `v` must outlive the result.
// A value that is neither object nor array fails with invalid type expecting `expecting`
// (e.g. "internally tagged enum Frame"); a tag given twice with "duplicate field `{tag_key}`";
// no tag with "missing field `{tag_key}`"; a tag that is not a string (nor, when accepted, an
// integer) with invalid type expecting "variant identifier"; an unknown word with
// "unknown variant"; an index out of range with invalid value.
Result<Tagged> read_tagged(const Value& v, std::string_view tag_key,
                           std::span<const std::string_view> tags, TagIndex index,
                           std::string_view expecting);

// Reads a value of T through T's reader, found by argument-dependent lookup for records
// declared in other namespaces.
template <class T>
Status read_into(const Value& v, void* out) {
  return read(v, *static_cast<T*>(out));
}

// Reads one record. Declare its members in order, then call one of the read functions:
//
//   OfferFile f;
//   Status st = RecordReader("struct OfferFile").required("rel", f.rel)
//                   .required("size", f.size).read(v);
//
// The targets must outlive the reader. On failure the targets may hold part of the record:
// read into a local and keep it only on success.
class RecordReader {
 public:
  // `name` is the record's expectation in errors, e.g. "struct Offer" or
  // "struct variant Frame::Msg"; the array form's is "{name} with {n} elements".
  explicit RecordReader(std::string_view name) : name_(name) {}
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // Must be present in either form.
  template <class T>
  RecordReader& required(std::string_view key, T& out) {
    return add(key, Presence::kRequired, out);
  }
  // May be absent from an object (then no value); the array form still needs its element.
  template <class T>
  RecordReader& optional(std::string_view key, std::optional<T>& out) {
    return add(key, Presence::kOptional, out);
  }
  // May be absent from an object, or left off the end of an array: `out` keeps the default
  // it holds. A null is read by T's reader (refused unless T is optional).
  template <class T>
  RecordReader& defaulted(std::string_view key, T& out) {
    return add(key, Presence::kDefaulted, out);
  }

  // Reads from an object or an array; any other value fails with invalid type expecting
  // the record's name.
  Status read(const Value& v);
  // Reads the body of a tagged record.
  Status read(const Tagged& t);
  Status read_members(std::span<const Member* const> members);
  Status read_elements(std::span<const Value> elements);

 private:
  enum class Presence : std::uint8_t { kRequired, kOptional, kDefaulted };
  struct Field {
    std::string_view key;
    Presence presence;
    void* target;
    Status (*read)(const Value&, void*);
    void (*reset)(void*);
  };

  template <class T>
  RecordReader& add(std::string_view key, Presence presence, T& out) {
    fields_.push_back(
        Field{key, presence, &out, &read_into<T>, [](void* p) { *static_cast<T*>(p) = T{}; }});
    return *this;
  }
  Status read_object(const Value::Object& members);
  Status read_member(std::vector<bool>& seen, const Member& m);
  Status finish_object(const std::vector<bool>& seen);

  std::string_view name_;
  std::vector<Field> fields_;
};

}  // namespace vq::json

#endif  // VQ_CORE_JSON_READ_H_
