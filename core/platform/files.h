// Files and folders over POSIX: whole-file reads and replacing writes, folder creation and
// listing, existence without following links, free space, and paths as text.
//
// Every descriptor opened here is close-on-exec. Failures are Status::os errors (kind and
// errno of the system) wrapped in a text that names the operation and the path, e.g.
// "could not open /home/ann/x: Permission denied". Any thread may call these functions; they
// block.
#ifndef VQ_CORE_PLATFORM_FILES_H_
#define VQ_CORE_PLATFORM_FILES_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/platform/fd.h"

namespace vq::platform {

// A path as UTF-8 text for records and messages: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The error `err` (an errno value) of doing `what` to `path`: "could not {what} {path}: ...".
Status os_error(int err, std::string_view what, const std::filesystem::path& path);

// Opens `path` with `flags` (O_CLOEXEC is added) and, when it is created, `mode` (less the
// umask). An interrupted open is repeated.
Result<Fd> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// The whole content of the file at `path`. Fails with the open or read error, or with kind
// kInvalidData "file too large" when it holds more than `max_bytes`.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes);

// The end of a file: at most `max_bytes` read from `start` to the end.
struct FileTail {
  std::uint64_t start = 0;  // offset of the first byte of `bytes`: size - max_bytes, or 0
  std::string bytes;
};
// Reads the last `max_bytes` of the file at `path` (all of it when it is shorter), up to its
// end at the time of reading. Fails with the open, seek or read error.
Result<FileTail> read_file_tail(const std::filesystem::path& path, std::uint64_t max_bytes);

// Writes all of `data` to `fd`, repeating interrupted and partial writes. A write that takes
// no bytes fails with kind kWriteZero "failed to write whole buffer".
Status write_all(int fd, std::string_view data);

// Replaces the file at `target` with `contents` so that a crash leaves either the old or the
// new file, never a torn one: writes `temp` (created or truncated, mode 0600), fsyncs it,
// renames it over `target` and fsyncs the folder. REQUIRES: `temp` is in the folder of
// `target`. On failure `target` keeps its old content; a `temp` left behind is not removed.
Status replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                    std::string_view contents);

// Creates `path` and its missing parents with `mode` (less the umask); an existing folder is
// fine and keeps its mode. Fails with ENOTDIR when `path` or a parent exists but is not a
// folder, or with the mkdir error.
Status create_directories(const std::filesystem::path& path, mode_t mode);

// Whether anything (a file, folder, or symbolic link, even a dangling one) stands at `path`.
// Links are not followed. Any error reading the entry counts as nothing there.
bool entry_exists(const std::filesystem::path& path);

// The names of the entries of a folder, "." and ".." left out, in listing order. Fails with
// the error of opening the folder; an error while reading ends the listing early.
Result<std::vector<std::string>> list_directory(const std::filesystem::path& path);

// Bytes available to this user on the file system holding `path` (f_bavail * f_frsize).
Result<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_FILES_H_
