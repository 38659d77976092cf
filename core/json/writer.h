// json::Writer: appends JSON text straight into a caller's buffer, without a document tree.
//
// Two layouts:
//   compact  no blank, tab or line break anywhere: {"a":1,"b":[true,null]}
//   pretty   every member of an object or list on its own line, indented two blanks per
//            level, ": " after a key, the closing bracket at the opening line's indentation,
//            {} and [] for empty ones, no line break after the last bracket.
// Strings escape `"` and `\`, write U+0008, U+0009, U+000A, U+000C and U+000D as \b \t \n
// \f \r and every other character below U+0020 as \u00XX (lower-case hex); everything else,
// `/`, U+007F and non-ASCII included, is copied as it stands.
//
// Members are written in the order the caller writes them; commas are the writer's business.
#ifndef VQ_CORE_JSON_WRITER_H_
#define VQ_CORE_JSON_WRITER_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/word_enum.h"

namespace vq::json {

enum class Layout : std::uint8_t { kCompact, kPretty };

class Writer {
 public:
  // `out` must outlive the writer; text is appended to it.
  explicit Writer(std::string& out, Layout layout = Layout::kCompact)
      : out_(out), layout_(layout) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member. REQUIRES: inside an object, not right after another key.
  void key(std::string_view k);

  void string(std::string_view s);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void boolean(bool v);
  void null();

 private:
  struct Level {
    bool empty = true;
  };
  // Writes the separator and indentation due before a value (or a key inside an object).
  void before_item();
  void close_level(char bracket);
  void newline_indent(std::size_t depth);

  std::string& out_;
  Layout layout_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends `s` as a JSON string (quotes included) by the escaping rules above.
void append_string(std::string& out, std::string_view s);

// The value writers that records compose. A record type provides
// `void write(json::Writer&, const Record&)` in its own namespace; `field` then finds it.
inline void write(Writer& w, std::string_view v) { w.string(v); }
inline void write(Writer& w, const std::string& v) { w.string(v); }
inline void write(Writer& w, const char* v) { w.string(v); }
inline void write(Writer& w, bool v) { w.boolean(v); }
inline void write(Writer& w, std::uint8_t v) { w.u64(v); }
inline void write(Writer& w, std::uint16_t v) { w.u64(v); }
inline void write(Writer& w, std::uint32_t v) { w.u64(v); }
inline void write(Writer& w, std::uint64_t v) { w.u64(v); }
inline void write(Writer& w, std::int32_t v) { w.i64(v); }
inline void write(Writer& w, std::int64_t v) { w.i64(v); }
// An enumeration that declares its words (word_enum.h), as its word.
template <WordEnum E>
void write(Writer& w, E e) {
  w.string(word_of(e));
}

template <class T>
void write(Writer& w, const std::optional<T>& v);
template <class T>
void write(Writer& w, const std::vector<T>& v);
template <class T>
void write(Writer& w, const std::map<std::string, T>& m);

template <class T>
void write(Writer& w, const std::optional<T>& v) {
  if (v) {
    write(w, *v);
  } else {
    w.null();
  }
}

template <class T>
void write(Writer& w, const std::vector<T>& v) {
  w.begin_array();
  for (const T& item : v) write(w, item);
  w.end_array();
}

template <class T>
void write(Writer& w, const std::map<std::string, T>& m) {
  w.begin_object();
  for (const auto& [k, v] : m) {
    w.key(k);
    write(w, v);
  }
  w.end_object();
}

// Writes one member: its key, then its value.
template <class T>
void field(Writer& w, std::string_view key, const T& value) {
  w.key(key);
  write(w, value);
}

// The whole text of `value` in the given layout.
template <class T>
std::string to_text(const T& value, Layout layout = Layout::kCompact) {
  std::string out;
  Writer w(out, layout);
  write(w, value);
  return out;
}

}  // namespace vq::json

#endif  // VQ_CORE_JSON_WRITER_H_
