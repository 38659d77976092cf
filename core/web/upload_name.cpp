/*
 * Derives the two parts of an upload's saved name from the request: the file name from its query
 * and a sender word from its User-Agent.
 */
#include "core/web/upload_name.h"

#include <array>
#include <utility>

#include "core/platform/url_text.h"
#include "core/storage/filenames.h"
#include "core/storage/unicode.h"

namespace vq::web {
namespace {

// Android user agents also name Linux, and iPads may pose as a Macintosh: the order decides.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kBrowserLabels = {{
    {"iphone", "iphone"},
    {"ipad", "ipad"},
    {"android", "android"},
    {"windows", "windows"},
    {"cros", "chromebook"},
    {"macintosh", "mac"},
    {"linux", "linux"},
}};

}  // namespace

std::string requested_upload_name(std::string_view query) {
  const auto values = platform::query_values(query);
  const auto found = values.find("name");
  std::string_view name = found == values.end() ? std::string_view("file") : found->second;
  // Both separators count, so a query name such as "..\..\b.txt" keeps only "b.txt" before it is
  // sanitized.
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return storage::sanitize_file_name(name);
}

std::string sender_word(std::string_view user_agent) {
  const std::string lowered = storage::ascii_lower(user_agent);
  for (const auto& [word, label] : kBrowserLabels) {
    // Table order decides, so a User-Agent naming both Linux and Android matches android first.
    if (lowered.find(word) != std::string::npos) return "web_" + std::string(label);
  }
  return "web";
}

}  // namespace vq::web
