/*
 * Tests unpack_package on archives made by the system tar from files in a temporary folder "in".
 * Each archive is unpacked into a freshly emptied folder "out". The cases cover a good release,
 * archives with the wrong set or kinds of entries, and damaged bytes.
 */
#include "service/update/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "core/platform/test_dir.h"
#include "service/update/test_feed.h"

namespace vq::update {
namespace {

namespace fs = std::filesystem;
using testing::run_tool;
using testing::text_of;
using testing::write_program;

class PackageTest : public ::testing::Test {
 protected:
  // "in" holds the two executables and an "extra" file used for the unexpected-entry case.
  PackageTest() {
    fs::create_directories(dir_ / "in");
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "in" / "vq") << "client program";
    // Spans blocks: 1000 bytes, then padding.
    std::ofstream(dir_ / "in" / "parcelwick-service") << std::string(1000, 's');
    std::ofstream(dir_ / "in" / "extra") << "x";
  }

  // A ustar archive of `names` (in the folder "in") made by tar.
  fs::path tar(const std::vector<std::string>& names, const std::string& archive = "p.tar") {
    // --hard-dereference: a name given twice is stored twice, not as a link to the first.
    std::vector<std::string> argv = {"/usr/bin/tar",
                                     "--format=ustar",
                                     "--hard-dereference",
                                     "-cf",
                                     (dir_ / archive).native(),
                                     "-C",
                                     (dir_ / "in").native()};
    // The names follow -C, so they are stored relative to "in", for example "vq" or
    // "./parcelwick-service".
    argv.insert(argv.end(), names.begin(), names.end());
    run_tool(argv);
    return dir_ / archive;
  }

  // Unpacks into an empty folder "out".
  Status unpack(const fs::path& package) {
    // "out" is recreated for each call because unpack_package creates its files with O_EXCL and
    // would fail on leftovers.
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    return unpack_package(package, dir_ / "out");
  }

  platform::TestDir dir_;
};

TEST_F(PackageTest, UnpacksBothExecutablesAsPrograms) {
  // The "./" form is accepted and written as plain "parcelwick-service".
  ASSERT_TRUE(unpack(tar({"./parcelwick-service", "vq"})).ok());
  EXPECT_EQ(text_of(dir_ / "out" / "vq"), "client program");
  EXPECT_EQ(text_of(dir_ / "out" / "parcelwick-service"), std::string(1000, 's'));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "out" / "vq").c_str(), &st), 0);
  // Only the permission bits are compared, so the 0755 set by fchmod is checked apart from the
  // file type.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(PackageTest, RefusesArchivesThatAreNotExactlyTheRelease) {
  const std::string prefix = "the update package is not valid: ";
  EXPECT_EQ(unpack(tar({"vq"})).to_string(), prefix + "parcelwick-service is missing");
  EXPECT_EQ(unpack(tar({"vq", "parcelwick-service", "extra"})).to_string(),
            prefix + "unexpected entry extra");
  EXPECT_EQ(unpack(tar({"vq", "vq"}, "twice.tar")).to_string(), prefix + "vq appears twice");
  fs::create_directories(dir_ / "in" / "sub");
  // tar stores the directory as "sub/" with a non-regular type, and it is refused under that name.
  EXPECT_EQ(unpack(tar({"sub"}, "d.tar")).to_string(), prefix + "unexpected entry sub/");
  fs::create_symlink("/etc/passwd", dir_ / "in" / "link");
  fs::rename(dir_ / "in" / "link", dir_ / "in" / "vq");
  // The renamed link makes "vq" a symlink entry. It is refused by its type even though the name is
  // known.
  EXPECT_EQ(unpack(tar({"vq"}, "l.tar")).to_string(), prefix + "unexpected entry vq");
}

TEST_F(PackageTest, RefusesDamagedArchives) {
  const std::string prefix = "the update package is not valid: ";
  std::string good = text_of(tar({"vq", "parcelwick-service"}));
  struct Case {
    std::string bytes;
    std::string error;
  };
  std::string flipped = good;
  // Flipping one bit changes the byte sum by one, so the header no longer matches its stored
  // checksum.
  flipped[10] ^= 1;  // inside the first name: the checksum no longer fits
  const Case cases[] = {
      {"", prefix + "truncated"},
      {good.substr(0, 700), prefix + "truncated"},
      {good.substr(0, 1024), prefix + "truncated"},
      {flipped, prefix + "bad header checksum"},
      {std::string(100, 'x'), prefix + "truncated"},
  };
  for (const Case& c : cases) {
    // Binary mode keeps the bytes as they are. Each case overwrites the same file.
    std::ofstream(dir_ / "bad.tar", std::ios::binary) << c.bytes;
    EXPECT_EQ(unpack(dir_ / "bad.tar").to_string(), c.error) << c.bytes.size();
  }
}

}  // namespace
}  // namespace vq::update
