/*
 * Carries out the swap of the two executables: make_staging prepares an empty folder,
 * check_staged_version runs the staged service, replace_executables hard-links each current file
 * as "{name}.old" and renames the staged one over it, and restore_previous_executables puts the
 * ".old" files back. old_of is the one place that derives the ".old" names. On a failure,
 * roll_back undoes in reverse order only the names already replaced.
 */
#include "service/update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "core/platform/fd.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "service/update/package.h"

namespace vq::update {
namespace {

namespace fs = std::filesystem;

// For example "vq" in `dir` gives `dir`/"vq.old".
fs::path old_of(const fs::path& dir, std::string_view name) {
  return dir / (std::string(name) + std::string(kOldSuffix));
}

// A missing file counts as removed.
Status remove_if_there(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return platform::os_error(errno, "remove", path);
  }
  return Status();
}

// rename(2) replaces `to` in one step; the staging folder sits beside the executables, so both
// paths are on the same file system.
Status rename_over(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return platform::os_error(errno, "move", from);
  return Status();
}

// fsync on the folder itself makes the renames in it durable.
Status sync_folder(const fs::path& dir) {
  Result<platform::Fd> d = platform::open_file(dir, O_RDONLY | O_DIRECTORY);
  if (!d.ok()) return d.status();
  if (::fsync(d->get()) != 0) return platform::os_error(errno, "sync", dir);
  return Status();
}

// Puts the ".old" of each of `names` back over its name, in reverse order.
void roll_back(const fs::path& dir, const std::vector<std::string_view>& names) {
  // roll_back ignores its own errors: it runs while the error of the failed step is being
  // returned.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    (void)rename_over(old_of(dir, *it), dir / *it);
  }
}

}  // namespace

// access(2) checks with the real user id, and a missing file fails it just as a read-only one
// does.
bool can_replace_executables(const fs::path& dir) {
  if (::access(dir.c_str(), W_OK) != 0) return false;
  for (std::string_view name : kExecutables) {
    if (::access((dir / name).c_str(), W_OK) != 0) return false;
  }
  return true;
}

Result<fs::path> make_staging(const fs::path& dir) {
  const fs::path staging = dir / kStagingFolder;
  std::error_code error;
  // remove_all on a missing path sets no error, so a first attempt passes.
  fs::remove_all(staging, error);
  if (error) return platform::os_error(error.value(), "remove", staging);
  // The mode 0700 is still narrowed by the umask.
  if (::mkdir(staging.c_str(), 0700) != 0) return platform::os_error(errno, "create", staging);
  return staging;
}

Status check_staged_version(const fs::path& service, std::string_view version,
                            std::chrono::milliseconds limit) {
  // For version "2.1.0" this is kServiceExe, a space, "2.1.0" and a line feed.
  const std::string expected = std::string(kServiceExe) + " " + std::string(version) + "\n";
  // The capture cap is the expected length plus 64 bytes.
  Result<platform::CapturedRun> run =
      platform::run_captured(service, {"--version"}, expected.size() + 64, limit);
  if (!run.ok()) return run.status().wrap("the new parcelwick-service does not run");
  if (run->code != 0) {
    return Status::error("the new parcelwick-service does not run: it ended with code " +
                         std::to_string(run->code));
  }
  if (run->out != expected) {
    std::string said = run->out;
    // Only the trailing line feed is dropped for the message, so a wrong version reads as one
    // quoted line.
    if (!said.empty() && said.back() == '\n') said.pop_back();
    return Status::error("the new parcelwick-service reports \"" + said + "\" instead of " +
                         std::string(version));
  }
  return Status();
}

Status replace_executables(const fs::path& dir, const fs::path& staging) {
  // Every older ".old" goes before any link is made, because link(2) fails when its target exists.
  for (std::string_view name : kExecutables) VQ_TRY(remove_if_there(old_of(dir, name)));
  std::vector<std::string_view> replaced;
  for (std::string_view name : kExecutables) {
    // The hard link keeps the current file under ".old" while its name still points at it, so the
    // name is never missing.
    if (::link((dir / name).c_str(), old_of(dir, name).c_str()) != 0) {
      Status failed = platform::os_error(errno, "keep a copy of", dir / name);
      roll_back(dir, replaced);
      return failed;
    }
    Status moved = rename_over(staging / name, dir / name);
    if (!moved.ok()) {
      (void)remove_if_there(old_of(dir, name));
      roll_back(dir, replaced);
      return moved;
    }
    replaced.push_back(name);
  }
  // Both renames are made durable together, after the second one.
  return sync_folder(dir);
}

Status restore_previous_executables(const fs::path& dir) {
  for (std::string_view name : kExecutables) {
    // Each rename consumes its ".old", so a second restore fails on the first name with the error
    // of the missing file; names already restored stay restored.
    VQ_TRY(rename_over(old_of(dir, name), dir / name));
  }
  return sync_folder(dir);
}

}  // namespace vq::update
