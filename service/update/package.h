// The update package: a POSIX tar archive (ustar) holding exactly the two executables of a
// release, as regular files named "vq" and "parcelwick-service" (a leading "./" is allowed):
//
//   tar --format=ustar -cf parcelwick-2.0.1-linux-x86_64.tar vq parcelwick-service
//
// Each member is a 512-byte header (name at 0, size in octal at 124, checksum at 148, type at
// 156, "ustar" at 257, name prefix at 345) followed by its bytes padded to 512; the archive
// ends with a block of zeros. Only a package whose digest and signature have been checked is
// unpacked, but the reader still trusts nothing: sizes are bounded by the archive, names are
// compared whole, and every other kind of entry is refused.
//
// Blocking; any thread.
#ifndef VQ_SERVICE_UPDATE_PACKAGE_H_
#define VQ_SERVICE_UPDATE_PACKAGE_H_

#include <array>
#include <filesystem>
#include <string_view>

#include "core/base/status.h"

namespace vq::update {

inline constexpr std::string_view kClientExe = "vq";
inline constexpr std::string_view kServiceExe = "parcelwick-service";
inline constexpr std::array<std::string_view, 2> kExecutables = {kClientExe, kServiceExe};

// Writes the two executables of the package file `package` into the folder `dir` (which must
// not hold them yet), each with mode 0755 and synced to disk. Fails with "the update package
// is not valid: {why}" ("bad header checksum", "unexpected entry {name}", "{name} is missing",
// "{name} appears twice", "truncated", ...) or with the error of writing a file; what was
// written by then is left for the caller's clean-up.
Status unpack_package(const std::filesystem::path& package, const std::filesystem::path& dir);

}  // namespace vq::update

#endif  // VQ_SERVICE_UPDATE_PACKAGE_H_
