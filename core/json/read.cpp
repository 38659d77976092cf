/*
 * Turns parsed Values into typed fields, with errors phrased one way throughout ("invalid type: …,
 * expected …", "missing field `…`"). Scalar reads check the Value's type and then its range. Unit
 * variants and tags accept a name string, and a tag may also be an index. read_tagged splits an
 * array or object into its tag and the rest, which RecordReader then fills into its declared
 * fields. RecordReader matches object members to fields by key, or array elements by position, and
 * settles any field left unseen by that field's presence rule.
 */
#include "core/json/read.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/json/writer.h"

namespace vq::json {
namespace {

// to_chars gives the shortest form that reads back the same. A finite value printed without a
// point or exponent gets ".0", so 3.0 shows as "3.0" and not like an integer; inf and nan are left
// as printed.
std::string format_float(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string plural_elements(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Reads an integer that fits Int, named `what` in errors ("u32", "i64", ...).
template <class Int>
Status read_integer(const Value& v, Int& out, std::string_view what) {
  // Unsigned values are checked against kMax. Negative values are refused for unsigned Int, or
  // else checked against kMin. Any other type is a type error. Example: 300 read as u8 gives
  // "invalid value: integer `300`, expected u8".
  constexpr auto kMin = std::numeric_limits<Int>::min();
  constexpr auto kMax = std::numeric_limits<Int>::max();
  switch (v.type()) {
    case Type::kUnsigned:
      if (v.as_unsigned() > static_cast<std::uint64_t>(kMax)) return invalid_value(v, what);
      out = static_cast<Int>(v.as_unsigned());
      return Status();
    case Type::kNegative:
      // The if constexpr keeps unsigned types from compiling the signed comparison.
      if constexpr (kMin == 0) {
        return invalid_value(v, what);
      } else {
        if (v.as_negative() < static_cast<std::int64_t>(kMin)) return invalid_value(v, what);
        out = static_cast<Int>(v.as_negative());
        return Status();
      }
    default:
      return invalid_type(v, what);
  }
}

}  // namespace

Status missing_field(std::string_view key) {
  return Status::error("missing field `" + std::string(key) + "`");
}

Status duplicate_field(std::string_view key) {
  return Status::error("duplicate field `" + std::string(key) + "`");
}

// Examples: one word gives "`a`"; two give "`a` or `b`"; three give "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> words) {
  auto quoted = [](std::string_view w) { return "`" + std::string(w) + "`"; };
  switch (words.size()) {
    case 0:
      return "there are no variants";
    case 1:
      return quoted(words[0]);
    case 2:
      return quoted(words[0]) + " or " + quoted(words[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted(words[i]);
      }
      return out;
    }
  }
}

Status unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  return Status::error("unknown variant `" + std::string(word) + "`, expected " + one_of(words));
}

// Describes the value found in an error message; strings are quoted and escaped the same way the
// writer does it.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Type::kNull:
      return "null";
    case Type::kBool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::kUnsigned:
      return "integer `" + std::to_string(v.as_unsigned()) + "`";
    case Type::kNegative:
      return "integer `" + std::to_string(v.as_negative()) + "`";
    case Type::kFloat:
      return "floating point `" + format_float(v.as_float()) + "`";
    case Type::kString: {
      std::string out = "string ";
      append_string(out, v.as_string());
      return out;
    }
    case Type::kArray:
      return "sequence";
    case Type::kObject:
      return "map";
  }
  // Reached only when type() holds a value outside the enumerators.
  return "value";
}

Status invalid_type(const Value& found, std::string_view expected) {
  return Status::error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Status invalid_value(const Value& found, std::string_view expected) {
  return Status::error("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

Status invalid_length(std::size_t length, std::string_view expected) {
  return Status::error("invalid length " + std::to_string(length) + ", expected " +
                       std::string(expected));
}

Status read(const Value& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.as_string();
  return Status();
}

Status read(const Value& v, bool& out) {
  if (v.type() != Type::kBool) return invalid_type(v, "a boolean");
  out = v.as_bool();
  return Status();
}

Status read(const Value& v, std::uint8_t& out) { return read_integer(v, out, "u8"); }
Status read(const Value& v, std::uint16_t& out) { return read_integer(v, out, "u16"); }
Status read(const Value& v, std::uint32_t& out) { return read_integer(v, out, "u32"); }
Status read(const Value& v, std::uint64_t& out) { return read_integer(v, out, "u64"); }
Status read(const Value& v, std::int32_t& out) { return read_integer(v, out, "i32"); }
Status read(const Value& v, std::int64_t& out) { return read_integer(v, out, "i64"); }

Status find_word(std::string_view word, std::span<const std::string_view> words,
                 std::size_t& index) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == word) {
      index = i;
      return Status();
    }
  }
  return unknown_variant(word, words);
}

Status read_unit_variant(const Value& v, std::span<const std::string_view> words,
                         std::size_t& index) {
  // Accepts "name", {"name": null} or {"name": {}}; any other payload under the key is refused as
  // not a unit.
  if (v.is_string()) return find_word(v.as_string(), words, index);
  if (!v.is_object()) return invalid_type(v, "string or map");
  const Value::Object& members = v.as_object();
  if (members.size() != 1) return invalid_value(v, "map with a single key");
  std::size_t found = 0;
  // Found into a local, so `index` stays untouched if the payload check fails.
  VQ_TRY(find_word(members[0].key, words, found));
  const Value& unit = members[0].value;
  if (!unit.is_null() && !(unit.is_object() && unit.as_object().empty())) {
    return invalid_type(unit, "unit");
  }
  index = found;
  return Status();
}

Status read_tag(const Value& v, std::span<const std::string_view> tags, TagIndex index,
                std::size_t& variant) {
  if (v.is_string()) return find_word(v.as_string(), tags, variant);
  // A numeric tag is allowed only when the caller asks for kAccepted. With two tags, 2 is refused
  // as "variant index 0 <= i < 2".
  if (index == TagIndex::kAccepted && v.type() == Type::kUnsigned) {
    if (v.as_unsigned() >= tags.size()) {
      return invalid_value(v, "variant index 0 <= i < " + std::to_string(tags.size()));
    }
    variant = static_cast<std::size_t>(v.as_unsigned());
    return Status();
  }
  return invalid_type(v, "variant identifier");
}

// The spans and member pointers in the result point into `v`, so `v` must outlive the Tagged. The
// array form takes its tag from the first element; the object form collects every other member in
// order.
Result<Tagged> read_tagged(const Value& v, std::string_view tag_key,
                           std::span<const std::string_view> tags, TagIndex index,
                           std::string_view expecting) {
  Tagged t;
  if (v.is_array()) {
    const Value::Array& items = v.as_array();
    // An empty array has no tag, so it is reported like an object lacking the tag key.
    if (items.empty()) return missing_field(tag_key);
    VQ_TRY(read_tag(items[0], tags, index, t.variant));
    t.is_array = true;
    t.elements = std::span<const Value>(items).subspan(1);
    return t;
  }
  if (!v.is_object()) return invalid_type(v, expecting);
  bool have_tag = false;
  for (const Member& m : v.as_object()) {
    if (m.key != tag_key) {
      t.members.push_back(&m);
      continue;
    }
    if (have_tag) return duplicate_field(tag_key);
    VQ_TRY(read_tag(m.value, tags, index, t.variant));
    have_tag = true;
  }
  if (!have_tag) return missing_field(tag_key);
  return t;
}

// A record may come as an object keyed by field name or as an array in field order.
Status RecordReader::read(const Value& v) {
  if (v.is_array()) return read_elements(v.as_array());
  if (v.is_object()) return read_object(v.as_object());
  return invalid_type(v, name_);
}

Status RecordReader::read(const Tagged& t) {
  return t.is_array ? read_elements(t.elements) : read_members(t.members);
}

// Linear search over the fields. A key no field claims is ignored, and a second member for the
// same field is refused.
Status RecordReader::read_member(std::vector<bool>& seen, const Member& m) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    if (f.key != m.key) continue;
    if (seen[i]) return duplicate_field(f.key);
    seen[i] = true;
    return f.read(m.value, f.target);
  }
  return Status();
}

// For each field the text did not set: kRequired fails, kOptional is reset through its reset hook,
// and kDefaulted keeps whatever the target already held.
Status RecordReader::finish_object(const std::vector<bool>& seen) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (seen[i]) continue;
    const Field& f = fields_[i];
    switch (f.presence) {
      case Presence::kRequired:
        return missing_field(f.key);
      case Presence::kOptional:
        f.reset(f.target);
        break;
      case Presence::kDefaulted:
        break;
    }
  }
  return Status();
}

Status RecordReader::read_object(const Value::Object& members) {
  std::vector<bool> seen(fields_.size());
  for (const Member& m : members) VQ_TRY(read_member(seen, m));
  return finish_object(seen);
}

Status RecordReader::read_members(std::span<const Member* const> members) {
  std::vector<bool> seen(fields_.size());
  for (const Member* m : members) VQ_TRY(read_member(seen, *m));
  return finish_object(seen);
}

// Fields are filled by position, and a missing element is allowed only for kDefaulted. Example:
// with three fields and one element where the second field is required, the error is "invalid
// length 1, expected NAME with 3 elements". Extra elements are refused only after every field has
// been read, as in "invalid length 4, expected 3 elements in sequence".
Status RecordReader::read_elements(std::span<const Value> elements) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const Field& f = fields_[i];
    if (i < elements.size()) {
      VQ_TRY(f.read(elements[i], f.target));
    } else if (f.presence != Presence::kDefaulted) {
      return invalid_length(i, std::string(name_) + " with " + plural_elements(fields_.size()));
    }
  }
  if (elements.size() > fields_.size()) {
    return invalid_length(elements.size(), plural_elements(fields_.size()) + " in sequence");
  }
  return Status();
}

}  // namespace vq::json
