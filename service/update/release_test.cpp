// Checking and installing releases from feeds made and signed by the minisign tool, with
// small scripts standing in for the executables.
#include "service/update/release.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/platform/test_dir.h"
#include "service/update/install.h"
#include "service/update/test_feed.h"

namespace vq::update {
namespace {

namespace fs = std::filesystem;
using testing::ManifestFields;
using testing::TestFeed;
using testing::text_of;
using testing::write_program;

// A script that answers --version with `version_line`.
std::string script(const std::string& version_line) {
  // Prints `version_line` only when the first argument is --version. The refusal in the last test
  // quotes that line whole.
  return "#!/bin/sh\n[ \"$1\" = --version ] && echo '" + version_line + "'\n";
}

class ReleaseTest : public ::testing::Test {
 protected:
  // feed_ is built through make_dir, which uses dir_. This works because dir_ is declared before
  // feed_ and so is initialised first.
  ReleaseTest() : feed_(make_dir("feed")) {
    // "app" holds the installed 2.0.0 executables. "next" holds the 2.1.0 ones that offer() packs.
    make_dir("app");
    write_program(dir_ / "app" / "vq", script("vq 2.0.0"));
    write_program(dir_ / "app" / "parcelwick-service", script("parcelwick-service 2.0.0"));
    make_dir("next");
    write_program(dir_ / "next" / "vq", script("vq 2.1.0"));
    write_program(dir_ / "next" / "parcelwick-service", script("parcelwick-service 2.1.0"));
  }

  fs::path make_dir(const std::string& name) {
    fs::create_directories(dir_ / name);
    return dir_ / name;
  }

  UpdateSource source() const {
    return UpdateSource{"file://" + (feed_.dir() / "manifest.json").native(),
                        *crypto::read_minisign_public_key(feed_.public_key())};
  }

  // A feed offering `version` whose package holds the executables of "next".
  void offer(const std::string& version, std::int64_t expires_at = 0,
             const std::string& sha256 = "") {
    // Each call rewrites the same package and manifest in the feed, so the latest offer replaces
    // the earlier ones.
    fs::path package =
        feed_.make_package("p.tar", dir_ / "next" / "vq", dir_ / "next" / "parcelwick-service");
    feed_.write_manifest(ManifestFields{version, "notes", expires_at}, package,
                         "file://" + package.native(), sha256);
  }

  Result<std::optional<UpdateManifest>> check() {
    // The running version is fixed at "2.0.0" and the clock is the real one.
    return check_release(source(), "2.0.0", testing::now_ms(), UpdateTuning{}, stop_);
  }

  Status install(const UpdateManifest& release) {
    // Records every cumulative byte count and whether installing() was called.
    InstallProgress progress{[this](std::uint64_t bytes) { progress_.push_back(bytes); },
                             [this] { installing_ = true; }};
    return install_release(release, source(), dir_ / "app", UpdateTuning{}, progress, stop_);
  }

  // The release on offer, which the test expects.
  UpdateManifest offered() {
    Result<std::optional<UpdateManifest>> checked = check();
    EXPECT_TRUE(checked.ok() && *checked) << checked.status().to_string();
    // After a failed expectation an empty manifest is returned, so the test goes on without
    // dereferencing an empty result.
    return checked.ok() && *checked ? **checked : UpdateManifest{};
  }

  void expect_old_executables() {
    EXPECT_EQ(text_of(dir_ / "app" / "vq"), script("vq 2.0.0"));
    EXPECT_EQ(text_of(dir_ / "app" / "parcelwick-service"), script("parcelwick-service 2.0.0"));
    // Also checks that the staging folder was removed after a failure.
    EXPECT_FALSE(fs::exists(dir_ / "app" / kStagingFolder));
  }

  platform::TestDir dir_;
  TestFeed feed_;
  std::atomic<bool> stop_{false};
  std::vector<std::uint64_t> progress_;
  bool installing_ = false;
};

TEST_F(ReleaseTest, ANewerReleaseIsFoundAndInstalled) {
  offer("2.1.0");
  UpdateManifest release = offered();
  EXPECT_EQ(release.version, "2.1.0");
  EXPECT_EQ(release.notes, "notes");
  ASSERT_TRUE(install(release).ok());
  EXPECT_EQ(text_of(dir_ / "app" / "vq"), script("vq 2.1.0"));
  EXPECT_EQ(text_of(dir_ / "app" / "parcelwick-service"), script("parcelwick-service 2.1.0"));
  // The replaced client is kept as "vq.old".
  EXPECT_EQ(text_of(dir_ / "app" / "vq.old"), script("vq 2.0.0"));
  EXPECT_FALSE(fs::exists(dir_ / "app" / kStagingFolder));
  ASSERT_FALSE(progress_.empty());
  // The last progress report equals the manifest's size, so the whole package was counted.
  EXPECT_EQ(progress_.back(), release.size);
  EXPECT_TRUE(installing_);
}

TEST_F(ReleaseTest, TheRunningReleaseIsUpToDate) {
  offer("2.0.0");
  Result<std::optional<UpdateManifest>> checked = check();
  ASSERT_TRUE(checked.ok()) << checked.status().to_string();
  EXPECT_FALSE(*checked);
}

TEST_F(ReleaseTest, ManifestsThatCannotBeTrustedAreRefused) {
  // 1.9.0 orders before the running 2.0.0, so the offer is refused as a downgrade.
  offer("1.9.0");
  EXPECT_EQ(check().status().to_string(),
            "the update feed offers 1.9.0, older than the running 2.0.0: refused");

  // An expiry in the past is refused. The message shows it as text from utc_date_text.
  offer("2.1.0", 1'700'000'000'000);
  EXPECT_EQ(check().status().to_string(), "the update manifest expired on 2023-11-14 22:13 UTC");

  offer("2.1.0");
  std::string text = text_of(feed_.dir() / "manifest.json");
  // The manifest is edited after it was signed. The signature check runs before parsing, so the
  // changed version is never read.
  text.replace(text.find("2.1.0"), 5, "2.9.0");
  std::ofstream(feed_.dir() / "manifest.json") << text;
  EXPECT_EQ(check().status().to_string(),
            "the update manifest failed its signature check: signature does not match");

  TestFeed other(make_dir("other"));
  // Another key's signature replaces the feed's manifest signature.
  other.sign(feed_.dir() / "manifest.json");
  EXPECT_EQ(check().status().to_string(),
            "the update manifest failed its signature check: signed by another key");

  fs::remove(feed_.dir() / "manifest.json.minisig");
  const std::string sig_url = "file://" + (feed_.dir() / "manifest.json.minisig").native();
  // rfind(…, 0) == 0 checks only the prefix, because the fetch error goes on with system details.
  EXPECT_EQ(check().status().to_string().rfind(
                "the update manifest failed its signature check: could not fetch " + sig_url, 0),
            0u);
}

TEST_F(ReleaseTest, APackageThatDoesNotMatchIsNeverRun) {
  // An all-zero digest in the manifest lets the size check pass and fails the digest check, so
  // installing() is never reported.
  offer("2.1.0", 0, std::string(64, '0'));
  EXPECT_EQ(install(offered()).to_string(),
            "the package's SHA-256 digest does not match the manifest");
  expect_old_executables();
  EXPECT_FALSE(installing_);

  // Signed by another key: the package is refused before anything in it runs.
  offer("2.1.0");
  UpdateManifest release = offered();
  TestFeed other(make_dir("other"));
  // Size and digest still match here, so only the signature check can refuse the package.
  other.sign(feed_.dir() / "p.tar");
  EXPECT_EQ(install(release).to_string(),
            "the package failed its signature check: signed by another key");
  expect_old_executables();

  // A signature over the whole file (minisign's legacy form) serves as well.
  feed_.sign(feed_.dir() / "p.tar", true);
  EXPECT_TRUE(install(release).ok());
}

TEST_F(ReleaseTest, APackageWhoseServiceNamesAnotherVersionIsRefused) {
  // The manifest says 2.1.0 but the packed service reports 2.0.0. Every download check passes, so
  // the refusal comes after unpacking, and the old executables stay.
  write_program(dir_ / "next" / "parcelwick-service", script("parcelwick-service 2.0.0"));
  offer("2.1.0");
  EXPECT_EQ(install(offered()).to_string(),
            "the new parcelwick-service reports \"parcelwick-service 2.0.0\" instead of 2.1.0");
  expect_old_executables();
}

}  // namespace
}  // namespace vq::update
