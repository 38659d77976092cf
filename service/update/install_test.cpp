/*
 * Tests the swap of the two executables, using files whose text marks them as old or new. It
 * checks two updates in a row and a restore, the rollback when the staged service is missing, that
 * staging starts empty, the writability check, and each verdict of check_staged_version on small
 * shell scripts.
 */
#include "service/update/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/platform/test_dir.h"
#include "service/update/test_feed.h"

namespace vq::update {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::text_of;
using testing::write_program;

class InstallTest : public ::testing::Test {
 protected:
  // Each file's text tells which generation sits under which name after a swap.
  InstallTest() {
    write_program(dir_ / "vq", "old vq");
    write_program(dir_ / "parcelwick-service", "old service");
  }

  // Leaving the service out makes the second rename of replace_executables fail.
  fs::path stage(bool with_service = true) {
    Result<fs::path> staging = make_staging(dir_.path());
    EXPECT_TRUE(staging.ok()) << staging.status().to_string();
    write_program(*staging / "vq", "new vq");
    if (with_service) write_program(*staging / "parcelwick-service", "new service");
    return *staging;
  }

  platform::TestDir dir_;
};

TEST_F(InstallTest, ReplacesBothAndKeepsThePreviousAsOld) {
  ASSERT_TRUE(replace_executables(dir_.path(), stage()).ok());
  EXPECT_EQ(text_of(dir_ / "vq"), "new vq");
  EXPECT_EQ(text_of(dir_ / "parcelwick-service"), "new service");
  EXPECT_EQ(text_of(dir_ / "vq.old"), "old vq");
  EXPECT_EQ(text_of(dir_ / "parcelwick-service.old"), "old service");

  // A second update drops the oldest; restoring brings back the one before.
  ASSERT_TRUE(replace_executables(dir_.path(), stage()).ok());
  // After the second update, vq.old holds the first update's vq, and the original is gone.
  EXPECT_EQ(text_of(dir_ / "vq.old"), "new vq");
  ASSERT_TRUE(restore_previous_executables(dir_.path()).ok());
  // The restore brings back the first update, not the original.
  EXPECT_EQ(text_of(dir_ / "vq"), "new vq");
  // The rename consumed vq.old.
  EXPECT_FALSE(fs::exists(dir_ / "vq.old"));
}

TEST_F(InstallTest, AFailedStepPutsThePreviousBack) {
  // The service is missing from the staging folder: vq is replaced first, then put back.
  Status replaced = replace_executables(dir_.path(), stage(false));
  // The staged service that is not there surfaces as kNotFound.
  EXPECT_EQ(replaced.kind(), ErrorKind::kNotFound) << replaced.to_string();
  EXPECT_EQ(text_of(dir_ / "vq"), "old vq");
  EXPECT_EQ(text_of(dir_ / "parcelwick-service"), "old service");
  // roll_back's rename consumed vq.old, and the service's fresh ".old" was removed after its
  // failed rename.
  EXPECT_FALSE(fs::exists(dir_ / "vq.old"));
  EXPECT_FALSE(fs::exists(dir_ / "parcelwick-service.old"));
}

TEST_F(InstallTest, StagingStartsEmptyEachTime) {
  fs::path staging = stage();
  // Whatever a stage leaves in the folder must be gone after the next make_staging.
  std::ofstream(staging / "leftover") << "x";
  Result<fs::path> again = make_staging(dir_.path());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(fs::is_empty(*again));
}

TEST_F(InstallTest, WritableOnlyWhenTheFolderAndBothFilesAre) {
  EXPECT_TRUE(can_replace_executables(dir_.path()));
  // The vq file becomes read-only for its owner, while the folder stays writable.
  fs::permissions(dir_ / "vq", fs::perms::owner_read | fs::perms::owner_exec);
  // Root may write anything: the check then has nothing to say.
  if (::geteuid() != 0) {
    EXPECT_FALSE(can_replace_executables(dir_.path()));
  }
  fs::remove(dir_ / "vq");
  // A missing file also gives false.
  EXPECT_FALSE(can_replace_executables(dir_.path()));
}

TEST_F(InstallTest, TheNewServiceMustNameTheOfferedVersion) {
  const fs::path service = dir_ / "staged-service";
  auto script = [&](const std::string& body) { write_program(service, "#!/bin/sh\n" + body); };
  // The script answers only --version, and with exactly the expected line for 2.1.0.
  script("[ \"$1\" = --version ] && echo 'parcelwick-service 2.1.0'\n");
  EXPECT_TRUE(check_staged_version(service, "2.1.0", milliseconds(20'000)).ok());
  // The quoted text is what the program wrote, less its line feed.
  EXPECT_EQ(check_staged_version(service, "2.2.0", milliseconds(20'000)).to_string(),
            "the new parcelwick-service reports \"parcelwick-service 2.1.0\" instead of 2.2.0");
  // A non-zero exit code is reported as such.
  script("exit 4\n");
  EXPECT_EQ(check_staged_version(service, "2.1.0", milliseconds(20'000)).to_string(),
            "the new parcelwick-service does not run: it ended with code 4");
  // Overwriting keeps the file's mode, so it stays executable but cannot be started.
  std::ofstream(service) << "\x7f"
                            "ELF broken";
  EXPECT_EQ(check_staged_version(service, "2.1.0", milliseconds(20'000)).to_string(),
            "the new parcelwick-service does not run: could not start " + service.native() +
                ": Exec format error");
}

}  // namespace
}  // namespace vq::update
