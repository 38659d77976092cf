#include "core/transfer/receive/stale_partials.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "core/platform/files.h"
#include "core/transfer/receive/partial_folder.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// When the folder at `path` last changed; none when it cannot be read or is no folder (a
// link is not followed). Only folders are partial downloads.
std::optional<std::int64_t> folder_modified_ms(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

}  // namespace

void cleanup_stale_partials(const fs::path& download_dir, std::int64_t now_ms,
                            std::chrono::milliseconds max_age) {
  fs::path root = partial_root(download_dir);
  Result<std::vector<std::string>> entries = platform::list_directory(root);
  if (!entries.ok()) return;
  std::int64_t spare_from = now_ms - kStartClockSlack.count();
  for (const std::string& name : *entries) {
    fs::path entry = root / name;
    std::optional<std::int64_t> modified = folder_modified_ms(entry);
    if (!modified || *modified >= spare_from) continue;
    std::optional<PartialMeta> meta = read_partial_meta(entry);
    std::int64_t created = meta ? meta->created : 0;
    // Written so that no record, however far in the past or the future, can overflow it.
    if (created < now_ms - max_age.count()) remove_partial_folder(entry);
  }
  remove_partial_root_if_empty(download_dir);
}

}  // namespace vq::transfer
