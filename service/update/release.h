// The two updates steps that reach out to the feed: checking what it offers, and downloading
// and installing that release. Downloaded code is run (to ask its version) only after the
// package's size, SHA-256 digest and minisign signature all match.
//
// Blocking: run on the blocking pool. Any thread.
#ifndef VQ_SERVICE_UPDATE_RELEASE_H_
#define VQ_SERVICE_UPDATE_RELEASE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/base/result.h"
#include "service/update/fetch.h"
#include "service/update/manifest.h"
#include "service/update/update_source.h"

namespace vq::update {

// The waits of checking and installing. The program runs with the defaults; tests may
// shorten them.
struct UpdateTuning {
  FetchTuning fetch;
  // How long the new service may take to tell its version.
  std::chrono::milliseconds version_check_limit{30'000};
};

// Fetches the manifest of `source` and its signature and checks them. Returns the release on
// offer when it is newer than `running`, nothing when `running` is that release. Fails with
// the fetch's error; "the update manifest failed its signature check: {why}"; the manifest's
// reading error; "the update manifest expired on {date} UTC" when `now_ms` (milliseconds since
// the Unix epoch) is past its expiry; "the update feed offers {version}, older than the running
// {running}: refused".
Result<std::optional<UpdateManifest>> check_release(const UpdateSource& source,
                                                    std::string_view running, std::int64_t now_ms,
                                                    const UpdateTuning& tuning,
                                                    const std::atomic<bool>& stop);

// What an installation reports as it goes, on the working thread: the bytes of the package
// received so far, then once that the download has passed its checks and installing begins.
struct InstallProgress {
  std::function<void(std::uint64_t)> downloaded;
  std::function<void()> installing;
};

// Downloads `release`'s package into a staging folder in `dir` (reporting to `progress`),
// checks its size, SHA-256 digest and signature, unpacks it, checks the new service's version
// and replaces the executables in `dir` (install.h). The staging folder is removed at the
// end either way. Fails with the error of the step that failed, among them "the package holds
// {n} bytes, not {size}", "the package's SHA-256 digest does not match the manifest", "the
// package failed its signature check: {why}"; the executables are then as before.
Status install_release(const UpdateManifest& release, const UpdateSource& source,
                       const std::filesystem::path& dir, const UpdateTuning& tuning,
                       const InstallProgress& progress, const std::atomic<bool>& stop);

}  // namespace vq::update

#endif  // VQ_SERVICE_UPDATE_RELEASE_H_
