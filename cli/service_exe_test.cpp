/*
 * Tests find_service_exe_for against a temporary folder holding a placeholder client at app/vq.
 * The cases cover a service beside it, one beside the target of a link to it, one in a bundle's
 * login items folder, and a folder bearing the service's name.
 */
#include "cli/service_exe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/platform/test_dir.h"

namespace vq::cli {
namespace {

namespace fs = std::filesystem;

class ServiceExeTest : public ::testing::Test {
 protected:
  // The files hold placeholder text because only their being regular files matters to the lookup.
  ServiceExeTest() {
    fs::create_directories(dir_ / "app");
    std::ofstream(dir_ / "app" / "vq") << "client";
  }

  // find_service_exe_for returns resolved paths, so expected paths are resolved the same way
  // before comparing.
  fs::path real(const fs::path& p) const { return fs::canonical(p); }

  platform::TestDir dir_;
};

TEST_F(ServiceExeTest, FindsTheServiceBesideTheClient) {
  // Before the service file exists, neither candidate is a regular file.
  EXPECT_EQ(find_service_exe_for(dir_ / "app" / "vq"), std::nullopt);
  std::ofstream(dir_ / "app" / "parcelwick-service") << "service";
  EXPECT_EQ(find_service_exe_for(dir_ / "app" / "vq"), real(dir_ / "app" / "parcelwick-service"));
  // Through a link to the client, the service beside the real client is found.
  fs::create_directories(dir_ / "bin");
  // bin holds no service of its own, so this finds one only because the client's link is resolved
  // to app/vq first.
  fs::create_symlink(dir_ / "app" / "vq", dir_ / "bin" / "vq");
  EXPECT_EQ(find_service_exe_for(dir_ / "bin" / "vq"), real(dir_ / "app" / "parcelwick-service"));
}

TEST_F(ServiceExeTest, FindsTheServiceOfABundle) {
  // This is app/../Library/LoginItems/…, the second candidate seen from app/vq.
  const fs::path bundled =
      dir_ / "Library" / "LoginItems" / "Parcelwick Service.app" / "Contents" / "MacOS";
  fs::create_directories(bundled);
  std::ofstream(bundled / "parcelwick-service") << "service";
  EXPECT_EQ(find_service_exe_for(dir_ / "app" / "vq"), real(bundled / "parcelwick-service"));
}

TEST_F(ServiceExeTest, AFolderOfThatNameIsNotTheService) {
  fs::create_directories(dir_ / "app" / "parcelwick-service");
  EXPECT_EQ(find_service_exe_for(dir_ / "app" / "vq"), std::nullopt);
}

}  // namespace
}  // namespace vq::cli
