#include "cli/terminal_text.h"

#include "core/platform/utf8.h"
#include "core/storage/unicode.h"

namespace vq::cli {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string terminal_safe(std::string_view text) {
  // Once the text is valid UTF-8, C0 controls and DEL are single bytes and the C1 controls
  // are exactly the pairs C2 80 to C2 9F.
  std::string valid = platform::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    auto b = static_cast<unsigned char>(valid[i]);
    if (b < 0x20 || b == 0x7F) {
      out += kReplacement;
    } else if (b == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      out += kReplacement;
      ++i;
    } else {
      out += valid[i];
    }
  }
  return out;
}

std::string pad_right(std::string_view text, std::size_t width) {
  std::string out(text);
  std::size_t n = storage::char_count(text);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
  std::size_t n = storage::char_count(text);
  std::string out(n < width ? width - n : 0, ' ');
  out += text;
  return out;
}

}  // namespace vq::cli
