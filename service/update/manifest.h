// The update feed: a small JSON manifest describing the newest release, beside a detached
// minisign signature of its exact bytes (the feed's address followed by ".minisig"):
//
//   {"version":"2.0.1","date":"2025-03-01","notes":"Faster transfers.\nFixes.",
//    "package":"https://example.org/parcelwick-2.0.1-linux-x86_64.tar","size":7340032,
//    "sha256":"9f86d0…(64 hexadecimal digits)","expires_at":1767225600000,
//    "page":"https://example.org/releases/2.0.1"}
//
// "version", "package", "size", "sha256" and "expires_at" (milliseconds since the Unix epoch,
// after which the manifest is no longer believed: an old signed manifest cannot be replayed
// for ever) are required; "date", "notes" and "page" may be absent (empty). Other keys are
// skipped, so later manifests can say more. The package is a tar archive holding the new
// "vq" and "parcelwick-service" (package.h), signed like the manifest at its address followed
// by ".minisig".
//
// Pure; any thread.
#ifndef VQ_SERVICE_UPDATE_MANIFEST_H_
#define VQ_SERVICE_UPDATE_MANIFEST_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/crypto/sha256.h"
#include "service/update/version_order.h"

namespace vq::update {

// The longest manifest and signature file read from a feed.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::size_t kMaxSignatureBytes = 4 * 1024;
// The largest package accepted: far above two executables, far below what a hostile feed
// could fill a disk with.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

struct UpdateManifest {
  std::string version;
  Version parsed_version;
  std::string date;
  std::string notes;
  std::string package;  // the package's address
  std::uint64_t size = 0;
  crypto::Sha256Digest sha256{};
  std::int64_t expires_at = 0;
  std::string page;
};

// The manifest in `text`. Fails with "the update manifest is not valid: {why}", where `why`
// is the JSON reader's error, "{version} is not a version", "bad sha256", "size out of range"
// or "unsupported package address".
Result<UpdateManifest> read_update_manifest(std::string_view text);

// Whether `url` names a scheme that update feeds and packages may use: https, http or file.
bool is_feed_address(std::string_view url);

}  // namespace vq::update

#endif  // VQ_SERVICE_UPDATE_MANIFEST_H_
