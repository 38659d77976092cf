/*
 * Checks and builds technical names. Checking scans bytes; building walks the NFKD code points and
 * keeps ASCII letters and digits, with single underscores between them.
 */
#include "core/storage/technical_name.h"

#include "core/storage/unicode.h"

namespace vq::storage {
namespace {

bool is_ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_technical_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxTechnicalNameBytes) return false;
  for (char c : name) {
    // The cast to unsigned char makes bytes from 0x80 upward compare as values above 'z' rather
    // than as negative ones, so they are refused.
    if (!is_ascii_alnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

std::string technical_name_from(std::string_view text) {
  std::string out;
  for (char32_t c : code_points(nfkd(text))) {
    if (c >= 0x300 && c <= 0x36F) continue;  // combining diacritical marks: "é" keeps its "e"
    if (is_ascii_alnum(c)) {
      out += static_cast<char>(c);
    } else if (out.empty() || out.back() != '_') {
      out += '_';
    }
  }
  std::size_t begin = out.find_first_not_of('_');
  if (begin == std::string::npos) return "computer";
  std::size_t end = out.find_last_not_of('_');
  // The cut comes after the trim: 31 'a' then " b" gives 33 characters, and the first 32 end in
  // "_".
  return out.substr(begin, std::min(end + 1 - begin, kMaxTechnicalNameBytes));
}

}  // namespace vq::storage
