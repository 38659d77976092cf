#include "core/transfer/send/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "core/platform/utf8.h"

namespace vq::transfer {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

struct Entry {
  std::string name;  // as the file system spells it
  struct stat info;  // of the entry itself, links not followed
};

// Opens a folder for listing; `extra_flags` may add O_NOFOLLOW.
DirHandle open_folder(const std::filesystem::path& path, int extra_flags) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    errno = err;
  }
  return DirHandle(d);
}

// The entries of an open folder with their types and sizes. An entry that vanished or cannot
// be examined is left out; an error while reading ends the listing early.
std::vector<Entry> read_entries(DIR* d) {
  std::vector<Entry> entries;
  int dir_fd = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry{std::string(name), {}};
    if (::fstatat(dir_fd, e->d_name, &entry.info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

Status walk(const std::filesystem::path& abs, const std::string& rel, int open_flags,
            std::vector<ScannedFile>& files, std::vector<std::string>& dirs);

}  // namespace

bool scan_name_order(std::string_view a, std::string_view b) {
  // std::char_traits<char> compares as unsigned char, and a prefix sorts first.
  return a < b;
}

Status scan_dir(const std::filesystem::path& abs, const std::string& rel,
                std::vector<ScannedFile>& files, std::vector<std::string>& dirs) {
  // The chosen folder itself may be reached through a link; below it, a link that took a
  // folder's place since the listing is not followed.
  return walk(abs, rel, 0, files, dirs);
}

namespace {

Status walk(const std::filesystem::path& abs, const std::string& rel, int open_flags,
            std::vector<ScannedFile>& files, std::vector<std::string>& dirs) {
  dirs.push_back(rel);
  DirHandle d = open_folder(abs, open_flags);
  if (d == nullptr) return Status::os(errno);
  std::vector<Entry> entries = read_entries(d.get());
  d.reset();
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return scan_name_order(a.name, b.name); });
  for (const Entry& entry : entries) {
    std::string child_rel = rel + "/" + platform::utf8_lossy(entry.name);
    std::filesystem::path child_abs = abs / entry.name;
    if (S_ISDIR(entry.info.st_mode)) {
      VQ_TRY(walk(child_abs, child_rel, O_NOFOLLOW, files, dirs));
    } else if (S_ISREG(entry.info.st_mode)) {
      files.push_back(ScannedFile{std::move(child_rel), child_abs.native(),
                                  static_cast<std::uint64_t>(entry.info.st_size)});
    }
  }
  return Status();
}

}  // namespace
}  // namespace vq::transfer
