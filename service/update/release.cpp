/*
 * Implements checking a signed update feed and installing the release it offers. check_release
 * fetches the manifest and its signature and verifies the signature over the exact bytes before
 * parsing them. It then applies the expiry and the version order. install_release makes a staging
 * folder under `dir`, which StagingGuard removes on every return. It downloads the package while
 * hashing it, then checks size, SHA-256 and signature. Only after that does it unpack, ask the new
 * service its version and replace the executables. Each step returns on failure, so no later step
 * sees unchecked data.
 */
#include "service/update/release.h"

#include <fcntl.h>

#include <ctime>
#include <system_error>

#include "core/base/bytes.h"
#include "core/crypto/blake2b.h"
#include "core/crypto/minisign.h"
#include "core/crypto/sha256.h"
#include "core/platform/fd.h"
#include "core/platform/files.h"
#include "service/update/install.h"
#include "service/update/package.h"

namespace vq::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSignatureSuffix = ".minisig";

std::string utc_date_text(std::int64_t ms) {
  // Milliseconds are truncated to whole seconds. If gmtime_r fails, the raw millisecond count is
  // shown instead of a date.
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return std::to_string(ms);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
  return text;
}

// The signature of `url`, fetched from beside it and read.
Result<crypto::MinisignSignature> fetch_signature(const std::string& url,
                                                  const UpdateTuning& tuning,
                                                  const std::atomic<bool>& stop) {
  // The signature lives beside its file at url + ".minisig" and is read up to kMaxSignatureBytes.
  Result<std::string> text =
      fetch_text(url + std::string(kSignatureSuffix), kMaxSignatureBytes, tuning.fetch, stop);
  if (!text.ok()) return text.status();
  return crypto::read_minisign_signature(*text);
}

// Removes the staging folder when the installation ends, however it ends.
class StagingGuard {
 public:
  explicit StagingGuard(fs::path path) : path_(std::move(path)) {}
  ~StagingGuard() {
    // The error is deliberately dropped: the non-throwing overload lets the destructor run without
    // throwing while another error may be returning.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // The guard cannot be copied, so a copy's destructor cannot remove the folder while the
  // installation still uses it.
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;

 private:
  fs::path path_;
};

// What a package download gave: its size and the two digests it is checked against.
struct Downloaded {
  std::uint64_t size = 0;
  crypto::Sha256Digest sha256{};
  crypto::Blake2b512Digest blake2b{};
};

Result<Downloaded> download(const UpdateManifest& release, const fs::path& file,
                            const UpdateTuning& tuning, const InstallProgress& progress,
                            const std::atomic<bool>& stop) {
  // O_EXCL with mode 0600 creates a new file that only the owner can read and write.
  Result<platform::Fd> out = platform::open_file(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!out.ok()) return out.status();
  crypto::Sha256 sha256;
  crypto::Blake2b512 blake2b;
  Downloaded got;
  // Each piece is written and fed to both hashers in the same pass, so either form of signature
  // can be checked later without reading the file again.
  Status fetched = fetch(
      release.package, release.size,
      [&](std::span<const std::uint8_t> piece) {
        VQ_TRY(platform::write_all(
            out->get(),
            std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size())));
        sha256.update(piece);
        blake2b.update(piece);
        got.size += piece.size();
        // The count reported is cumulative, so its last value is the total received.
        progress.downloaded(got.size);
        return Status();
      },
      tuning.fetch, stop);
  // On failure the partial file is left in place for the staging guard to remove.
  if (!fetched.ok()) return fetched;
  got.sha256 = sha256.finish();
  got.blake2b = blake2b.finish();
  return got;
}

Status verify_package(const UpdateManifest& release, const UpdateSource& source,
                      const fs::path& file, const Downloaded& got, const UpdateTuning& tuning,
                      const std::atomic<bool>& stop) {
  // Size is compared first, then the digest, and only then is the signature fetched.
  if (got.size != release.size) {
    return Status::error("the package holds " + std::to_string(got.size) + " bytes, not " +
                         std::to_string(release.size));
  }
  if (got.sha256 != release.sha256) {
    return Status::error("the package's SHA-256 digest does not match the manifest");
  }
  Result<crypto::MinisignSignature> sig = fetch_signature(release.package, tuning, stop);
  Status verified = sig.status();
  // A prehashed minisign signature covers the BLAKE2b-512 digest computed during the download, so
  // no re-read is needed.
  if (sig.ok() && sig->prehashed) {
    verified = crypto::verify_minisign(source.key, *sig, {std::nullopt, got.blake2b});
  } else if (sig.ok()) {
    // A signature over the whole file: read it back (its size is bounded by the manifest's).
    Result<std::string> bytes = platform::read_file(file, release.size);
    verified = bytes.ok() ? crypto::verify_minisign(source.key, *sig, {bytes_of(*bytes), {}})
                          : bytes.status();
  }
  if (!verified.ok()) return verified.wrap("the package failed its signature check");
  return Status();
}

}  // namespace

Result<std::optional<UpdateManifest>> check_release(const UpdateSource& source,
                                                    std::string_view running, std::int64_t now_ms,
                                                    const UpdateTuning& tuning,
                                                    const std::atomic<bool>& stop) {
  Result<std::string> text = fetch_text(source.feed, kMaxManifestBytes, tuning.fetch, stop);
  if (!text.ok()) return text.status();
  Result<crypto::MinisignSignature> sig = fetch_signature(source.feed, tuning, stop);
  // The signature is verified over the raw bytes before parsing, so the JSON reader only sees
  // signed text.
  Status verified =
      sig.ok() ? crypto::verify_minisign(source.key, *sig, {bytes_of(*text), {}}) : sig.status();
  if (!verified.ok()) return verified.wrap("the update manifest failed its signature check");

  Result<UpdateManifest> release = read_update_manifest(*text);
  if (!release.ok()) return release.status();
  // An expiry equal to now_ms is still accepted. Only a time strictly after it is refused.
  if (now_ms > release->expires_at) {
    return Status::error("the update manifest expired on " + utc_date_text(release->expires_at) +
                         " UTC");
  }
  Result<Version> current = parse_version(running);
  if (!current.ok()) return current.status();
  if (release->parsed_version < *current) {
    return Status::error("the update feed offers " + release->version +
                         ", older than the running " + std::string(running) + ": refused");
  }
  // Equal versions give an empty optional, meaning the running release is up to date, rather than
  // an error.
  if (release->parsed_version == *current) return std::optional<UpdateManifest>();
  return std::optional<UpdateManifest>(*std::move(release));
}

Status install_release(const UpdateManifest& release, const UpdateSource& source,
                       const fs::path& dir, const UpdateTuning& tuning,
                       const InstallProgress& progress, const std::atomic<bool>& stop) {
  Result<fs::path> staging = make_staging(dir);
  if (!staging.ok()) return staging.status();
  // The guard exists only once staging has succeeded, and it removes the folder on every return
  // below, including success.
  StagingGuard guard(*staging);
  const fs::path package = *staging / "package.tar";
  Result<Downloaded> got = download(release, package, tuning, progress, stop);
  if (!got.ok()) return got.status();
  VQ_TRY(verify_package(release, source, package, *got, tuning, stop));
  // installing() is reported only after the package passed its size, digest and signature checks.
  progress.installing();
  VQ_TRY(unpack_package(package, *staging));
  // Running the staged service to ask its version happens only after verification.
  VQ_TRY(check_staged_version(*staging / kServiceExe, release.version, tuning.version_check_limit));
  return replace_executables(dir, *staging);
}

}  // namespace vq::update
