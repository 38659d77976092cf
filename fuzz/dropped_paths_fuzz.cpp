// Feeds arbitrary text to the splitting of dropped, pasted and typed paths, with a file system
// of the input's choosing: the first byte says which texts exist (bit 0: any text, bit 1: none
// that holds a space, bit 2: none longer than 16 bytes; all clear: nothing exists). Whatever
// the text: a drop that is no "file://" list and not blank gives at least one path; a typed
// line gives only paths that exist or "file://" addresses; addresses decode to UTF-8; and
// shell words quoted back and joined split into the same words again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/tui/dropped.h"
#include "core/platform/utf8.h"
#include "core/storage/unicode.h"

namespace {

// `word` in single quotes, each quote in it written as '\''.
std::string quoted(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool starts_with_file_scheme(std::string_view text) {
  return vq::storage::ascii_lower(text.substr(0, 7)) == "file://";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t world = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const vq::tui::ExistsTest exists = [world](const std::string& path) {
    if ((world & 1) == 0) return false;
    if ((world & 2) != 0 && path.find(' ') != std::string::npos) return false;
    return (world & 4) == 0 || path.size() <= 16;
  };
  const std::string_view trimmed = vq::storage::trim_white_space(text);
  const bool file_list = starts_with_file_scheme(trimmed);

  std::vector<std::string> dropped = vq::tui::split_dropped(text, exists);
  if (!trimmed.empty() && !file_list && dropped.empty()) std::abort();

  for (const std::string& path : vq::tui::typed_paths(text, exists, "/home/user")) {
    if (!file_list && !exists(path)) std::abort();
  }

  for (const std::string& path : vq::tui::file_url_paths(text)) {
    if (!vq::platform::is_valid_utf8(path)) std::abort();
  }

  std::vector<std::string> words = vq::tui::split_shell_words(text);
  std::string joined;
  for (const std::string& w : words) joined += (joined.empty() ? "" : " ") + quoted(w);
  if (vq::tui::split_shell_words(joined) != words) std::abort();
  return 0;
}
