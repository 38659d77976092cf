#include "cli/absolute_path.h"

#include <filesystem>
#include <system_error>

#include "core/platform/files.h"

namespace vq::cli {

Result<std::string> absolute_path_arg(std::string_view word) {
  if (word.empty()) return Status::error("cannot make an empty path absolute");
  std::filesystem::path path(word);
  if (path.is_relative()) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return Status::os(ec.value()).wrap("could not read the current folder");
    path = cwd / path;
  }
  path = path.lexically_normal();
  // "photos/" names the folder photos: without the separator its last part is its name.
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return platform::path_text(path);
}

}  // namespace vq::cli
