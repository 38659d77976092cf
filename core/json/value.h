// json::Value: one parsed JSON value, as it stood in the text.
//
// Objects keep their members in document order, duplicates included, because record readers
// must refuse a key given twice and report the first problem in reading order. Numbers keep
// the class they were written in: an integer without sign (kUnsigned), a negative integer
// (kNegative), or anything with a fraction, an exponent, or beyond the 64-bit ranges
// (kFloat), so that readers can refuse 1.0 where an integer is due.
#ifndef VQ_CORE_JSON_VALUE_H_
#define VQ_CORE_JSON_VALUE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vq::json {

enum class Type : std::uint8_t {
  kNull,
  kBool,
  kUnsigned,
  kNegative,
  kFloat,
  kString,
  kArray,
  kObject,
};

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // The constructors are defined below, once Member is complete.
  Value();  // null
  explicit Value(bool b);
  explicit Value(std::uint64_t u);
  // REQUIRES: i < 0. Non-negative integers are kUnsigned.
  explicit Value(std::int64_t i);
  explicit Value(double d);
  explicit Value(std::string s);
  explicit Value(Array a);
  explicit Value(Object o);

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::kNull; }
  bool is_string() const { return type() == Type::kString; }
  bool is_array() const { return type() == Type::kArray; }
  bool is_object() const { return type() == Type::kObject; }

  // Each REQUIRES the matching type().
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_negative() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }

  // The value of the first member named `key` of an object; nullptr when there is none or
  // this is not an object.
  const Value* find(std::string_view key) const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
               Object>
      v_;
};

struct Member {
  std::string key;
  Value value;
};

inline Value::Value() = default;
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(std::uint64_t u) : v_(u) {}
inline Value::Value(std::int64_t i) : v_(i) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}

inline const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& m : as_object()) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

}  // namespace vq::json

#endif  // VQ_CORE_JSON_VALUE_H_
