/*
 * A strict recursive-descent JSON reader working over one string_view and a single position.
 * parse_value skips blanks and dispatches on the next character to the literal, string, number,
 * array or object reader, and those recurse back into parse_value. Each parse_value call counts
 * toward kMaxValues, and each array or object level raises a depth checked against kMaxDepth, so
 * both the size of the tree and the recursion stay bounded. Strings are copied in runs of plain
 * bytes, with each non-ASCII sequence validated and escapes decoded into UTF-8. Integers that fit
 * uint64, or int64 when negative, keep integer type; every other number goes through from_chars as
 * a double, with underflow read as signed zero and overflow refused.
 */
#include "core/json/parse.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "core/platform/utf8.h"

namespace vq::json {
namespace {

// Only JSON's four whitespace characters count; a form feed or a byte-order mark is left for
// parse_value to refuse.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the valid UTF-8 sequence starting at s[0] (lead byte >= 0x80), or 0 when the
// bytes there are not one (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view s) {
  // `b` reads a byte as unsigned. `cont` also checks bounds, so a sequence cut short by the end of
  // the text yields 0.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  unsigned char c = b(0);
  // C0 and C1 are excluded because they could only start overlong two-byte forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  // Lead bytes F5 and above would encode values past U+10FFFF.
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // Stray continuation bytes (80–BF), C0, C1 and F5–FF all end up here as invalid.
  return 0;
}

// Whether a number that from_chars found out of range is too small rather than too large:
// its decimal exponent, counted from the first significant digit, is below zero.
bool underflows(std::string_view number) {
  long long exponent = 0;
  std::size_t e = number.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    // The integer from_chars does not accept a leading '+', so it is dropped first.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    // An exponent beyond long long decides alone.
    if (ec != std::errc()) return digits.front() == '-';
    number = number.substr(0, e);
  }
  long long leading = 0;  // digits before the point, after leading zeros
  bool seen_point = false, significant = false;
  for (char c : number) {
    if (c == '.') {
      seen_point = true;
    } else if (is_digit(c)) {
      if (c != '0') significant = true;
      // Zeros after the point and before the first significant digit lower the count: "0.001"
      // gives -2, since 0.001 = 0.1 × 10^-2.
      if (!significant && seen_point) --leading;
      // Each significant digit before the point raises it; "123.4" gives 3.
      if (significant && !seen_point) ++leading;
    }
  }
  // The value is 0.d… × 10^(leading + exponent), so a sum of at most 0 means a magnitude below 1,
  // which must have been too small. Example: "1e-400" gives 1 - 400 = -399, an underflow; "1e400"
  // gives 401, an overflow.
  return leading + exponent <= 0;
}

// Single-use reader over borrowed text: `s_` must outlive it, `pos_` only moves forward, and
// `values_` counts every value started so far.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Exactly one value, followed by nothing but blanks.
  Result<Value> parse_document() {
    Value v;
    Status st = parse_value(v, 0);
    if (!st.ok()) return st;
    skip_blanks();
    if (pos_ != s_.size()) return Status::error("trailing characters");
    return v;
  }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  // Callers check at_end() first; peek() does no bounds check of its own.
  char peek() const { return s_[pos_]; }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) ++pos_;
  }

  Status parse_value(Value& out, std::size_t depth) {
    // Counted before the value is even looked at, so each array element, member value and the top
    // value all count.
    if (++values_ > kMaxValues) return Status::error("too many values");
    skip_blanks();
    if (at_end()) return Status::error("EOF while parsing a value");
    switch (peek()) {
      case 'n':
        return parse_literal("null", Value(), out);
      case 't':
        return parse_literal("true", Value(true), out);
      case 'f':
        return parse_literal("false", Value(false), out);
      case '"': {
        std::string str;
        VQ_TRY(parse_string(str));
        out = Value(std::move(str));
        return Status();
      }
      case '[':
        // Depth rises when a container is entered: the outermost array is depth 1, so 127 nested
        // arrays are accepted and the 128th is refused.
        return parse_array(out, depth + 1);
      case '{':
        return parse_object(out, depth + 1);
      default:
        // Only '-' or a digit starts a number, so "+1" and ".5" fail as "expected value".
        if (peek() == '-' || is_digit(peek())) return parse_number(out);
        return Status::error("expected value");
    }
  }

  Status parse_literal(std::string_view word, Value value, Value& out) {
    // substr clamps at the end of the text. A remainder shorter than the word means the text ended
    // mid-word ("nul"); otherwise a letter is wrong ("nulL").
    if (s_.substr(pos_, word.size()) != word) {
      return Status::error(s_.size() - pos_ < word.size() ? "EOF while parsing a value"
                                                          : "expected ident");
    }
    pos_ += word.size();
    out = std::move(value);
    return Status();
  }

  Status parse_number(Value& out) {
    std::size_t start = pos_;
    bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end() || !is_digit(peek())) return Status::error("invalid number");
    // A leading zero may not be followed by another digit: "01" is refused, while "0", "0.5" and
    // "0e1" pass.
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && is_digit(peek())) return Status::error("invalid number");
    } else {
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    // Marks the end of the integer digits, which is all the integer path converts.
    std::size_t int_end = pos_;
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++pos_;
      if (at_end() || !is_digit(peek())) return Status::error("invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end() || !is_digit(peek())) return Status::error("invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    // The magnitude is converted without its sign. If it overflows uint64 (for example
    // "18446744073709551616"), from_chars reports an error and the number falls through to the
    // double path.
    if (!is_float) {
      std::uint64_t magnitude = 0;
      const char* digits = s_.data() + start + (negative ? 1 : 0);
      auto [end, ec] = std::from_chars(digits, s_.data() + int_end, magnitude);
      if (ec == std::errc() && end == s_.data() + int_end) {
        if (!negative) {
          out = Value(magnitude);
          return Status();
        }
        // This is 2^63, the magnitude of INT64_MIN, which is the largest magnitude a negative
        // int64 can hold.
        constexpr std::uint64_t kMinMagnitude =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        // "-0" is a floating-point zero, so a negative sign is never silently lost.
        if (magnitude != 0 && magnitude <= kMinMagnitude) {
          // The subtraction wraps in unsigned arithmetic, and the cast to int64 then gives the
          // negative value: magnitude 1 becomes -1, and 2^63 becomes INT64_MIN.
          out = Value(static_cast<std::int64_t>(0 - magnitude));
          return Status();
        }
      }
    }
    double d = 0;
    // The double is read from `start`, so the sign is included.
    auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + pos_, d);
    if (ec == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is not a number JSON can carry.
      if (!underflows(s_.substr(start, pos_ - start))) {
        return Status::error("number out of range");
      }
      // The zero keeps the literal's sign.
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || end != s_.data() + pos_) {
      return Status::error("invalid number");
    }
    out = Value(d);
    return Status();
  }

  // Reads exactly four hex digits of either case, most significant first: "00e9" gives 0xE9.
  Status parse_hex4(std::uint32_t& out) {
    if (s_.size() - pos_ < 4) return Status::error("EOF while parsing a string");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return Status::error("invalid escape");
      }
    }
    return Status();
  }

  Status parse_escape(std::string& out) {
    if (at_end()) return Status::error("EOF while parsing a string");
    char c = s_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return Status();
      case 'b':
        out += '\b';
        return Status();
      case 'f':
        out += '\f';
        return Status();
      case 'n':
        out += '\n';
        return Status();
      case 'r':
        out += '\r';
        return Status();
      case 't':
        out += '\t';
        return Status();
      case 'u':
        break;
      default:
        return Status::error("invalid escape");
    }
    std::uint32_t cp = 0;
    VQ_TRY(parse_hex4(cp));
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return Status::error("lone leading surrogate in hex escape");
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (s_.substr(pos_, 2) != "\\u") return Status::error("unexpected end of hex escape");
      pos_ += 2;
      std::uint32_t low = 0;
      VQ_TRY(parse_hex4(low));
      if (low < 0xDC00 || low > 0xDFFF) {
        return Status::error("lone leading surrogate in hex escape");
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    platform::append_utf8(out, cp);
    return Status();
  }

  // REQUIRES: peek() == '"'.
  Status parse_string(std::string& out) {
    ++pos_;
    for (;;) {
      // `run` marks the start of plain bytes, which are appended in one go when an escape, a quote
      // or a control byte stops the scan.
      std::size_t run = pos_;
      while (!at_end()) {
        auto c = static_cast<unsigned char>(peek());
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++pos_;
          continue;
        }
        // Non-ASCII is checked as a whole sequence, so a truncated, overlong or surrogate encoding
        // is refused; 0x7F passes as ordinary ASCII.
        std::size_t n = utf8_sequence_length(s_.substr(pos_));
        if (n == 0) return Status::error("invalid unicode code point");
        pos_ += n;
      }
      out.append(s_.substr(run, pos_ - run));
      if (at_end()) return Status::error("EOF while parsing a string");
      char c = s_[pos_++];
      if (c == '"') return Status();
      // Only a control byte below 0x20 can reach this point.
      if (c != '\\') {
        return Status::error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      VQ_TRY(parse_escape(out));
    }
  }

  Status parse_array(Value& out, std::size_t depth) {
    if (depth > kMaxDepth) return Status::error("recursion limit exceeded");
    ++pos_;
    Value::Array items;
    skip_blanks();
    if (at_end()) return Status::error("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      out = Value(std::move(items));
      return Status();
    }
    for (;;) {
      // The slot is created first and filled in place; on any error the whole partly built array
      // is discarded.
      items.emplace_back();
      VQ_TRY(parse_value(items.back(), depth));
      skip_blanks();
      if (at_end()) return Status::error("EOF while parsing a list");
      char c = s_[pos_++];
      if (c == ']') break;
      if (c != ',') return Status::error("expected `,` or `]`");
      skip_blanks();
      // A comma followed by ']' is a trailing comma. Any other bad character is left to the next
      // parse_value to report.
      if (!at_end() && peek() == ']') return Status::error("trailing comma");
    }
    out = Value(std::move(items));
    return Status();
  }

  Status parse_object(Value& out, std::size_t depth) {
    if (depth > kMaxDepth) return Status::error("recursion limit exceeded");
    ++pos_;
    Value::Object members;
    skip_blanks();
    // When the text ends right after '{', the check at the top of the loop reports it.
    if (!at_end() && peek() == '}') {
      ++pos_;
      out = Value(std::move(members));
      return Status();
    }
    for (;;) {
      skip_blanks();
      if (at_end()) return Status::error("EOF while parsing an object");
      if (peek() != '"') return Status::error("key must be a string");
      // Members are kept in text order, and duplicate keys are kept as separate members.
      Member& m = members.emplace_back();
      VQ_TRY(parse_string(m.key));
      skip_blanks();
      if (at_end()) return Status::error("EOF while parsing an object");
      if (s_[pos_++] != ':') return Status::error("expected `:`");
      VQ_TRY(parse_value(m.value, depth));
      skip_blanks();
      if (at_end()) return Status::error("EOF while parsing an object");
      char c = s_[pos_++];
      if (c == '}') break;
      if (c != ',') return Status::error("expected `,` or `}`");
      skip_blanks();
      if (!at_end() && peek() == '}') return Status::error("trailing comma");
    }
    out = Value(std::move(members));
    return Status();
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

// Each call uses a fresh Parser, so the depth and value counts start at zero for every text.
Result<Value> parse(std::string_view text) { return Parser(text).parse_document(); }

}  // namespace vq::json
