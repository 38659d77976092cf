/*
 * Finds parcelwick-service near the running vq and launches it. find_service_exe reads the running
 * executable's path and passes it to find_service_exe_for. That function resolves the path's links
 * and checks two candidate locations in order. start_service spawns whichever it finds, detached.
 */
#include "cli/service_exe.h"

#include <sys/stat.h>

#include <string>
#include <system_error>

#include "core/platform/process.h"

namespace vq::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kServiceFile = "parcelwick-service";

// stat follows links, so a link to the service counts, while S_ISREG rejects a folder bearing the
// service's name.
bool names_regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// When resolving fails, for instance because the path does not exist, the path is kept as given
// instead of failing.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

}  // namespace

std::optional<fs::path> find_service_exe_for(const fs::path& client) {
  // Resolving first means a link to vq in another folder finds the service beside the real vq, not
  // beside the link.
  const fs::path dir = canonical_or_same(client).parent_path();
  // An empty parent arises only from an unresolved bare name such as "vq", which gives no folder
  // to look in.
  if (dir.empty()) return std::nullopt;
  const fs::path candidates[] = {
      dir / kServiceFile,
      dir / ".." / "Library" / "LoginItems" / "Parcelwick Service.app" / "Contents" / "MacOS" /
          kServiceFile,
  };
  for (const fs::path& candidate : candidates) {
    if (names_regular_file(candidate)) return canonical_or_same(candidate);
  }
  return std::nullopt;
}

std::optional<fs::path> find_service_exe() {
  Result<fs::path> self = platform::executable_path();
  if (!self.ok()) return std::nullopt;
  return find_service_exe_for(*self);
}

Result<pid_t> start_service() {
  std::optional<fs::path> service = find_service_exe();
  if (!service) return Status::error(std::string(kServiceNotFound));
  return platform::spawn_detached(*service, {});
}

}  // namespace vq::cli
