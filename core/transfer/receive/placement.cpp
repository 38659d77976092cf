#include "core/transfer/receive/placement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/platform/files.h"
#include "core/storage/filenames.h"

namespace vq::transfer {
namespace fs = std::filesystem;

namespace {

// Makes (when missing) and opens the folder `name` inside the open folder `parent`, never
// through a link; `path` names it in errors.
Result<platform::Fd> enter_folder(int parent, const char* name, const fs::path& path) {
  if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) {
    return platform::os_error(errno, "create folder", path);
  }
  int next = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (next < 0) return platform::os_error(errno, "open folder", path);
  return platform::Fd(next);
}

// Files moved where the file system cannot move without replacing: their check and move
// happen under it, one at a time.
std::mutex placement_lock;

// Renames `from` to `name` in the open folder `folder` unless something is there. Returns 0,
// or the error: EEXIST when the name is taken.
int move_without_replacing(const fs::path& from, int folder, const char* name) {
  if (::renameat2(AT_FDCWD, from.c_str(), folder, name, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  std::lock_guard<std::mutex> held(placement_lock);
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::renameat(AT_FDCWD, from.c_str(), folder, name) == 0 ? 0 : errno;
}

}  // namespace

Result<platform::Fd> create_folders_below(const fs::path& download_dir, const fs::path& rel) {
  VQ_ASSIGN_OR_RETURN(platform::Fd folder,
                      platform::open_file(download_dir, O_RDONLY | O_DIRECTORY));
  fs::path reached = download_dir;
  for (const fs::path& part : rel) {
    assert(part != "." && part != ".." && !part.has_root_path());
    reached /= part;
    VQ_ASSIGN_OR_RETURN(folder, enter_folder(folder.get(), part.c_str(), reached));
  }
  return folder;
}

Status create_folder_tree(const fs::path& download_dir, const std::vector<fs::path>& rels) {
  // Each path with a separator after it: in byte order, all paths below a folder "x/" then
  // sit together, whatever sorts between "x" and "x/" ("x.y", "x-y").
  std::vector<std::string> keys;
  keys.reserve(rels.size());
  for (const fs::path& rel : rels) {
    if (!rel.empty()) keys.push_back(rel.native() + "/");
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());

  VQ_ASSIGN_OR_RETURN(platform::Fd root, platform::open_file(download_dir, O_RDONLY | O_DIRECTORY));
  // The open folders of the current branch, outermost first, each with the length of its
  // path in the key.
  std::vector<std::pair<std::size_t, platform::Fd>> branch;
  std::string_view previous;
  for (const std::string& key : keys) {
    // The branch keeps the folders this path shares with the previous one.
    std::size_t shared = 0;
    while (shared < branch.size() &&
           key.compare(0, branch[shared].first + 1, previous, 0, branch[shared].first + 1) == 0) {
      ++shared;
    }
    branch.resize(shared);
    std::size_t start = branch.empty() ? 0 : branch.back().first + 1;
    while (start < key.size()) {
      std::size_t end = key.find('/', start);
      std::string name = key.substr(start, end - start);
      assert(!name.empty() && name != "." && name != "..");
      int parent = branch.empty() ? root.get() : branch.back().second.get();
      VQ_ASSIGN_OR_RETURN(platform::Fd opened,
                          enter_folder(parent, name.c_str(), download_dir / key.substr(0, end)));
      branch.emplace_back(end, std::move(opened));
      start = end + 1;
    }
    previous = key;
  }
  return Status();
}

Result<fs::path> place_file_below(const fs::path& from, const fs::path& download_dir,
                                  const fs::path& rel, OpenFolders& folders) {
  assert(rel.has_filename());
  auto parent = folders.find(rel.parent_path());
  if (parent == folders.end()) {
    VQ_ASSIGN_OR_RETURN(platform::Fd opened, create_folders_below(download_dir, rel.parent_path()));
    parent = folders.emplace(rel.parent_path(), std::move(opened)).first;
  }
  const std::string name = rel.filename().native();
  fs::path placed = rel;
  for (std::uint64_t n = 2;; ++n) {
    int err = move_without_replacing(from, parent->second.get(), placed.filename().c_str());
    if (err == 0) return placed;
    if (err != EEXIST) return platform::os_error(err, "move the file to", download_dir / placed);
    placed.replace_filename(storage::name_with_suffix(name, "__" + std::to_string(n), false));
  }
}

}  // namespace vq::transfer
