/*
 * Builds this computer's default Config: the display name from the host name with trailing .local
 * and .lan removed, the technical name from its lower case, and a folder under the download
 * directory; every other member keeps its initialiser.
 */
#include "core/storage/default_config.h"

#include <filesystem>

#include "core/platform/dirs.h"
#include "core/platform/files.h"
#include "core/storage/technical_name.h"
#include "core/storage/unicode.h"

namespace vq::storage {
namespace {

// Loops so repeated suffixes go too: "pc.local.local" loses both.
void strip_suffixes(std::string_view& name, std::string_view suffix) {
  while (name.ends_with(suffix)) name.remove_suffix(suffix.size());
}

}  // namespace

std::string display_name_from_host(std::string_view host) {
  strip_suffixes(host, ".local");
  strip_suffixes(host, ".lan");
  std::string_view name = trim_white_space(host);
  if (name.empty() || name == "localhost") return "Computer";
  return std::string(name);
}

Config default_config() {
  Result<std::string> host = platform::host_name();
  Config c;
  c.display_name = display_name_from_host(host.ok() ? *host : "");
  c.technical_name = technical_name_from(to_lower(c.display_name));
  std::filesystem::path downloads = platform::download_dir().value_or("Downloads");
  c.download_dir = platform::path_text(downloads / "Parcelwick");
  return c;
}

}  // namespace vq::storage
