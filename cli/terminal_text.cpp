/*
 * Sanitizing defers to term::safe_text, and both pads measure width with storage::char_count, so a
 * multi-byte character counts as one.
 */
#include "cli/terminal_text.h"

#include "cli/term/text_width.h"
#include "core/storage/unicode.h"

namespace vq::cli {

std::string terminal_safe(std::string_view text) { return term::safe_text(text); }

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t n = storage::char_count(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::size_t n = storage::char_count(text);
  // A text at or past `width` gets an empty prefix rather than a wrapped-around count.
  std::string out(n < width ? width - n : 0, ' ');
  out += text;
  return out;
}

}  // namespace vq::cli
