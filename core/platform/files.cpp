/*
 * Wraps POSIX calls for files and folders, turning each errno into a Status through os_error(),
 * which names the operation and a UTF-8 form of the path. open_file() opens every descriptor here
 * except the folder listing's, retrying on EINTR, and hands it back inside Fd so each early return
 * closes it. read_file() and read_file_tail() share read_to_end(), which enforces a byte limit;
 * replace_file() relies on write_all() and on fsync of both the file and its folder.
 */
#include "core/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/utf8.h"

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

Status fsync_folder(const fs::path& folder) {
  Result<Fd> fd = open_file(folder, O_RDONLY | O_DIRECTORY);
  if (!fd.ok()) return fd.status();
  // EINVAL: a file system that cannot sync folders; the rename is all it offers.
  if (::fsync(fd->get()) != 0 && errno != EINVAL) return os_error(errno, "sync", folder);
  return Status();
}

}  // namespace

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

Status os_error(int err, std::string_view what, const fs::path& path) {
  return Status::os(err).wrap("could not " + std::string(what) + " " + path_text(path));
}

Result<Fd> open_file(const fs::path& path, int flags, mode_t mode) {
  for (;;) {
    // O_CLOEXEC is added to whatever flags the caller passes; EINTR, a signal during a blocking
    // open, loops back to try again.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return os_error(errno, "open", path);
  }
}

namespace {

// Reads from the current offset of `fd` to its end, appending to `out`; fails when `out`
// would pass `max_bytes`.
Status read_to_end(int fd, const fs::path& path, std::size_t max_bytes, std::string& out) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno, "read", path);
    }
    if (n == 0) return Status();
    // The check comes before appending, so a file of exactly max_bytes passes: with max 10 a
    // 10-byte file gives 0 + 10, but with max 9 it fails.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      return Status::io(ErrorKind::kInvalidData, "file too large")
          .wrap("could not read " + path_text(path));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  VQ_ASSIGN_OR_RETURN(Fd fd, open_file(path, O_RDONLY));
  std::string out;
  VQ_TRY(read_to_end(fd.get(), path, max_bytes, out));
  return out;
}

Result<FileTail> read_file_tail(const fs::path& path, std::uint64_t max_bytes) {
  VQ_ASSIGN_OR_RETURN(Fd fd, open_file(path, O_RDONLY));
  FileTail tail;
  struct stat st {};
  // With size 10 and max_bytes 4, start is 6 and "6789" is read; when the file is shorter, or
  // fstat fails, start stays 0 and reading begins at the top.
  if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= max_bytes) {
    tail.start = static_cast<std::uint64_t>(st.st_size) - max_bytes;
  }
  if (::lseek(fd.get(), static_cast<off_t>(tail.start), SEEK_SET) < 0) {
    return os_error(errno, "seek in", path);
  }
  // The file may grow while it is read; what was appended meanwhile is read too.
  VQ_TRY(read_to_end(fd.get(), path, tail.bytes.max_size(), tail.bytes));
  return tail;
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::os(errno);
    }
    // A write that keeps returning 0 for a non-empty buffer would otherwise loop forever.
    if (n == 0) return Status::io(ErrorKind::kWriteZero, "failed to write whole buffer");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status();
}

Status replace_file(const fs::path& target, const fs::path& temp, std::string_view contents) {
  {
    VQ_ASSIGN_OR_RETURN(Fd fd, open_file(temp, O_WRONLY | O_CREAT | O_TRUNC, 0600));
    // A temporary file left by an earlier attempt keeps its mode on open: set it again.
    if (::fchmod(fd.get(), 0600) != 0) return os_error(errno, "set the mode of", temp);
    Status written = write_all(fd.get(), contents);
    if (!written.ok()) return written.wrap("could not write " + path_text(temp));
    // Without this, a crash soon after the rename can leave an empty file in place.
    if (::fsync(fd.get()) != 0) return os_error(errno, "sync", temp);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return os_error(errno, "rename " + path_text(temp) + " to", target);
  }
  fs::path folder = target.parent_path();
  // A bare file name has an empty parent, which stands for the current folder.
  return fsync_folder(folder.empty() ? fs::path(".") : folder);
}

Status create_directories(const fs::path& path, mode_t mode) {
  struct stat st {};
  // An existing folder returns at once without touching its mode; anything else walks the path
  // from its first part.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status();
  fs::path prefix;
  for (const fs::path& part : path) {
    prefix /= part;
    // The root "/" of an absolute path and the empty last part of a trailing slash, as in "x/",
    // are skipped but still added to prefix.
    if (part.empty() || part == "/") continue;
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    if (errno != EEXIST) return os_error(errno, "create folder", prefix);
    // EEXIST alone is not enough, since a file by that name also gives it: stat decides, and a
    // non-folder reports ENOTDIR.
    if (::stat(prefix.c_str(), &st) != 0) return os_error(errno, "create folder", prefix);
    if (!S_ISDIR(st.st_mode)) return os_error(ENOTDIR, "create folder", prefix);
  }
  return Status();
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::vector<std::string>> list_directory(const fs::path& path) {
  DIR* dir = ::opendir(path.c_str());  // glibc opens it close-on-exec
  if (dir == nullptr) return os_error(errno, "list", path);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

Result<std::uint64_t> free_space(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return os_error(errno, "query free space of", path);
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace vq::platform
