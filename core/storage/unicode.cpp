/*
 * Unicode helpers over UTF-8 built on utf8proc: normalization, lower-casing, splitting into code
 * points, white-space trimming, and counting or cutting by character. nfc, nfkd, to_lower and
 * code_points first repair their input with platform::utf8_lossy, so utf8proc only ever sees valid
 * UTF-8. trim_white_space walks the raw bytes instead, reading a bad byte as one U+FFFD, so its
 * result is always a slice of its input. ascii_lower, char_count and prefix_bytes work byte by
 * byte.
 */
#include "core/storage/unicode.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/platform/utf8.h"

namespace vq::storage {
namespace {

const utf8proc_uint8_t* bytes_of(std::string_view s) {
  return reinterpret_cast<const utf8proc_uint8_t*>(s.data());
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string map(std::string_view text, utf8proc_option_t options) {
  std::string valid = platform::utf8_lossy(text);
  utf8proc_uint8_t* out = nullptr;
  utf8proc_ssize_t n =
      utf8proc_map(bytes_of(valid), static_cast<utf8proc_ssize_t>(valid.size()), &out,
                   static_cast<utf8proc_option_t>(UTF8PROC_STABLE | options));
  // utf8proc_map allocates the result; this owner frees it on every return, including the error
  // path.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
  // Valid input fails only when memory runs out; the text then stays as it is.
  if (n < 0) return valid;
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// Calls `f(code_point, bytes)` for each code point of `text`; a byte that starts no valid
// sequence counts as one U+FFFD.
template <class F>
void for_each_code_point(std::string_view text, F f) {
  while (!text.empty()) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n =
        utf8proc_iterate(bytes_of(text), static_cast<utf8proc_ssize_t>(text.size()), &c);
    // A non-positive result still moves on by one byte, so the loop always advances.
    std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
    f(static_cast<char32_t>(n > 0 ? c : 0xFFFD), text.substr(0, len));
    text.remove_prefix(len);
  }
}

}  // namespace

std::string nfc(std::string_view text) { return map(text, UTF8PROC_COMPOSE); }

std::string nfkd(std::string_view text) {
  return map(text, static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT));
}

std::string to_lower(std::string_view text) {
  std::string valid = platform::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for_each_code_point(valid, [&](char32_t c, std::string_view) {
    // Four bytes hold the UTF-8 encoding of any one code point.
    utf8proc_uint8_t buf[4];
    utf8proc_ssize_t n =
        utf8proc_encode_char(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
  });
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences are 0x80 or above and never fall in 'A' to 'Z', so only ASCII
    // letters change.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::u32string code_points(std::string_view text) {
  std::string valid = platform::utf8_lossy(text);
  std::u32string out;
  for_each_code_point(valid, [&](char32_t c, std::string_view) { out += c; });
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // begin starts past end, so text with no non-white character leaves begin >= end and gives an
  // empty view. For "  ab " the result is begin 2 and end 4, which gives "ab".
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t at = 0;
  for_each_code_point(text, [&](char32_t c, std::string_view bytes) {
    if (!is_white_space(c)) {
      begin = std::min(begin, at);
      end = at + bytes.size();
    }
    at += bytes.size();
  });
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  // Counts the bytes that are not of the form 10xxxxxx, one per lead or ASCII byte.
  for (char c : text) n += is_continuation(c) ? 0 : 1;
  return n;
}

std::size_t prefix_bytes(std::string_view text, std::size_t n) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    // Returns the byte offset where the character after the first n begins: with a two-byte
    // character first and n = 1, the result is 2; when n reaches the character count, the whole
    // size is returned.
    if (n == 0) return i;
    --n;
  }
  return text.size();
}

}  // namespace vq::storage
