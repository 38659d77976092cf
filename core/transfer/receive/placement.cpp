#include "core/transfer/receive/placement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "core/platform/files.h"

namespace vq::transfer {
namespace fs = std::filesystem;

Result<platform::Fd> create_folders_below(const fs::path& download_dir, const fs::path& rel) {
  VQ_ASSIGN_OR_RETURN(platform::Fd folder,
                      platform::open_file(download_dir, O_RDONLY | O_DIRECTORY));
  fs::path reached = download_dir;
  for (const fs::path& part : rel) {
    assert(part != "." && part != ".." && !part.has_root_path());
    reached /= part;
    if (::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return platform::os_error(errno, "create folder", reached);
    }
    int next =
        ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return platform::os_error(errno, "open folder", reached);
    folder = platform::Fd(next);
  }
  return folder;
}

Status place_file_below(const fs::path& from, const fs::path& download_dir, const fs::path& rel,
                        OpenFolders& folders) {
  assert(rel.has_filename());
  auto parent = folders.find(rel.parent_path());
  if (parent == folders.end()) {
    VQ_ASSIGN_OR_RETURN(platform::Fd opened, create_folders_below(download_dir, rel.parent_path()));
    parent = folders.emplace(rel.parent_path(), std::move(opened)).first;
  }
  if (::renameat(AT_FDCWD, from.c_str(), parent->second.get(), rel.filename().c_str()) != 0) {
    return platform::os_error(errno, "move the file to", download_dir / rel);
  }
  return Status();
}

}  // namespace vq::transfer
