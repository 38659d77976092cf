// Putting a checked release in place of the running executables, so that at every moment
// both names hold a whole working program:
//
//   1. the package is downloaded and unpacked into a staging folder beside the executables
//      (same file system, so the final moves are renames);
//   2. the staged service is run with --version and must name the offered version;
//   3. for each executable, the current file is hard-linked as "{name}.old" and the staged one
//      renamed over the name (rename(2) is atomic: the name never stands empty or half
//      written);
//   4. if any of this fails, the executables replaced so far get their ".old" renamed back.
//
// Blocking; any thread, one installation at a time per folder.
#ifndef VQ_SERVICE_UPDATE_INSTALL_H_
#define VQ_SERVICE_UPDATE_INSTALL_H_

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace vq::update {

inline constexpr std::string_view kStagingFolder = ".parcelwick-update";
inline constexpr std::string_view kOldSuffix = ".old";

// Whether this user may replace both executables in `dir`: the folder and the two files are
// writable. False when either is missing.
bool can_replace_executables(const std::filesystem::path& dir);

// A new, empty staging folder in `dir` (mode 0700); what an earlier attempt left there is
// removed first. Fails with the error of removing or creating it.
Result<std::filesystem::path> make_staging(const std::filesystem::path& dir);

// Runs `service --version` (at most `limit`) and checks that it writes exactly
// "parcelwick-service {version}" and a line feed and ends with code 0. Fails with "the new
// parcelwick-service does not run: {why}" or "the new parcelwick-service reports {what it
// wrote} instead of {version}".
Status check_staged_version(const std::filesystem::path& service, std::string_view version,
                            std::chrono::milliseconds limit);

// Replaces the executables in `dir` by those in `staging`, keeping the previous ones as
// "{name}.old" (an older ".old" is dropped). Either both are replaced, or the previous ones
// are back and the error of the step that failed is returned.
Status replace_executables(const std::filesystem::path& dir, const std::filesystem::path& staging);

// Renames each "{name}.old" in `dir` back over its name: the undo of a replace whose new
// service then failed to start. Fails with the first rename's error.
Status restore_previous_executables(const std::filesystem::path& dir);

}  // namespace vq::update

#endif  // VQ_SERVICE_UPDATE_INSTALL_H_
