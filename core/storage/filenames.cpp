#include "core/storage/filenames.h"

#include <cassert>
#include <ctime>

#include "core/platform/control_chars.h"
#include "core/platform/files.h"
#include "core/platform/utf8.h"
#include "core/storage/unicode.h"

namespace vq::storage {
namespace {

constexpr std::size_t kMaxSenderBytes = 64;

// Controls and the characters that reorder a name show nothing of themselves, so the name
// would not read as what it is; the others are the separators and wildcards of file systems.
bool is_replaced(char32_t c) {
  return platform::is_control_or_bidi_format(c) ||
         (c < 0x80 &&
          std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos);
}

bool is_reserved_device_name(std::string_view stem) {
  std::string lower;
  for (char c : stem) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '1' && lower[3] <= '9';
}

// Where the extension of `name` starts: its last ".", unless that is the first character.
std::size_t extension_start(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// The longest prefix of valid UTF-8 `text` of at most `max_bytes` bytes that ends on a
// character boundary.
std::string_view byte_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Cuts `name` to at most `max_chars` characters and `max_bytes` bytes: its leading part
// followed by up to kMaxKeptExtensionChars of its extension. The leading part is taken from
// the whole name, so a long extension may show twice in part.
std::string shorten(std::string_view name, std::size_t max_chars, std::size_t max_bytes) {
  if (char_count(name) <= max_chars && name.size() <= max_bytes) return std::string(name);
  std::string_view ext = name.substr(extension_start(name));
  ext = ext.substr(0, prefix_bytes(ext, kMaxKeptExtensionChars));
  if (ext.size() > max_bytes / 2) ext = {};  // an extension that would crowd out the name
  std::string_view head = name.substr(0, prefix_bytes(name, max_chars - char_count(ext)));
  head = byte_prefix(head, max_bytes - ext.size());
  return std::string(head) + std::string(ext);
}

}  // namespace

std::string sanitize_file_name(std::string_view offered) {
  std::string name;
  for (char32_t c : code_points(nfc(offered))) {
    if (is_replaced(c)) {
      name += '_';
    } else {
      platform::append_utf8(name, c);
    }
  }
  std::size_t end = name.find_last_not_of(". ");
  name.resize(end == std::string::npos ? 0 : end + 1);
  if (name.empty()) name = "_";
  std::string_view stem = std::string_view(name).substr(0, name.find('.'));
  if (is_reserved_device_name(stem)) name.insert(0, "_");
  return shorten(name, kMaxCleanNameChars, kMaxNameBytes);
}

std::string name_with_suffix(std::string_view name, std::string_view suffix, bool is_folder) {
  std::size_t ext = is_folder ? name.size() : extension_start(name);
  std::string out(name.substr(0, ext));
  out += suffix;
  out += name.substr(ext);
  return out;
}

std::string with_room_for_suffix(std::string_view name) {
  return shorten(name, kMaxCleanNameChars, kMaxNameBytes - kSuffixReserve);
}

std::string local_date_text() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return std::string(buf, n);
}

std::string received_item_name(std::string_view sender, std::string_view date,
                               std::string_view offered) {
  std::string prefix =
      std::string(byte_prefix(sender, kMaxSenderBytes)) + "__" + std::string(date) + "__";
  std::string clean = sanitize_file_name(offered);
  assert(prefix.size() + kSuffixReserve < kMaxNameBytes);  // the date is 10 bytes
  std::size_t budget = kMaxNameBytes - kSuffixReserve - prefix.size();
  return prefix + shorten(clean, kMaxCleanNameChars, budget);
}

std::string first_free_name(const std::filesystem::path& folder, std::string_view base,
                            bool is_folder,
                            const std::function<bool(const std::filesystem::path&)>& reserved) {
  auto taken = [&](std::string_view name) {
    std::filesystem::path path = folder / name;
    return (reserved && reserved(path)) || platform::entry_exists(path);
  };
  if (!taken(base)) return std::string(base);
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = name_with_suffix(base, "__" + std::to_string(n), is_folder);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace vq::storage
