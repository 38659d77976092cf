/*
 * Decodes percent-escaped URL text and splits query strings into a map from key to value. Each
 * value goes through percent_decode and is refused whole when an escape is malformed or the result
 * is not UTF-8.
 */
#include "core/platform/url_text.h"

#include <utility>

#include "core/platform/utf8.h"

namespace vq::platform {
namespace {

// Gives a value from 0 to 15, or -1 for any other character so that the caller refuses the escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // For "1%4" (size 3) at i = 1, i + 2 = 3 is not below the size, so the text is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_digit(s[i + 1]);
      int lo = hex_digit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%2B" gives hi = 2 and lo = 11, that is 43, a '+', which is kept as it is and not turned
      // into a space.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  // The check runs after decoding, since escapes can produce any byte.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::map<std::string, std::string, std::less<>> query_values(std::string_view query) {
  std::map<std::string, std::string, std::less<>> values;
  for (;;) {
    std::size_t amp = query.find('&');
    // With npos, substr takes the rest, so the last piece goes through the same steps as the
    // others.
    std::string_view piece = query.substr(0, amp);
    std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      if (std::optional<std::string> value = percent_decode(piece.substr(eq + 1))) {
        // Assignment lets a later piece with the same key overwrite an earlier one.
        values[std::string(piece.substr(0, eq))] = std::move(*value);
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return values;
}

}  // namespace vq::platform
