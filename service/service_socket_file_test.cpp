/*
 * Exercises listen_service_socket and remove_service_socket in a private runtime folder: the
 * socket is 0600 and answers, a dead socket file is replaced, a live socket or a non-socket is
 * refused and left in place, and only the file a listener bound is ever removed. A last test
 * checks that the socket folder is prepared even with no runtime dir set.
 */
#include "service/service_socket_file.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>

#include "core/platform/scoped_env.h"
#include "core/platform/test_dir.h"
#include "ipc/service_socket.h"

namespace vq::service {
namespace {

namespace fs = std::filesystem;

class ServiceSocketFileTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ exists before run_ points XDG_RUNTIME_DIR at
  // it.
  ServiceSocketFileTest() : run_("XDG_RUNTIME_DIR", dir_.path().c_str()) {}

  platform::TestDir dir_;
  platform::ScopedEnv run_;
  fs::path path_ = dir_ / "parcelwick-v2-0123456789abcdef";
};

TEST_F(ServiceSocketFileTest, ListensOnASocketOnlyThisUserMayOpen) {
  Result<ServiceListener> listener = listen_service_socket(path_);
  ASSERT_TRUE(listener.ok()) << listener.status().to_string();
  struct stat st {};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(ipc::connect_unix(path_).ok());

  remove_service_socket(*listener);
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(ServiceSocketFileTest, ReplacesASocketNobodyAnswersOn) {
  {
    Result<ServiceListener> dead = listen_service_socket(path_);
    ASSERT_TRUE(dead.ok());
  }  // closed without removing its file, as a crash leaves it
  // The dead listener's descriptor is closed, so connecting fails and check_replaceable lets the
  // new socket be renamed over the old file.
  Result<ServiceListener> listener = listen_service_socket(path_);
  ASSERT_TRUE(listener.ok()) << listener.status().to_string();
  EXPECT_TRUE(ipc::connect_unix(path_).ok());
}

TEST_F(ServiceSocketFileTest, LeavesAloneWhatItMustNotReplace) {
  Result<ServiceListener> live = listen_service_socket(path_);
  ASSERT_TRUE(live.ok());
  // The live listener still answers, so a second service on the same path is refused and live's
  // file stays.
  EXPECT_EQ(listen_service_socket(path_).status().to_string(),
            "another Parcelwick service listens on " + path_.native());

  const fs::path file = dir_ / "file";
  { std::ofstream(file) << "keep"; }
  fs::create_directory(dir_ / "folder");
  for (const fs::path& other : {file, dir_ / "folder"}) {
    EXPECT_EQ(listen_service_socket(other).status().to_string(),
              other.native() + " is not a socket");
  }
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
}

TEST_F(ServiceSocketFileTest, RemovesOnlyItsOwnSocketFile) {
  Result<ServiceListener> first = listen_service_socket(path_);
  ASSERT_TRUE(first.ok());
  // Another service took the name over (the first one's file was removed meanwhile).
  ::unlink(path_.c_str());
  // The second socket is a new inode under the same name, so first's recorded dev and ino no
  // longer match it.
  Result<ServiceListener> second = listen_service_socket(path_);
  ASSERT_TRUE(second.ok());
  remove_service_socket(*first);
  EXPECT_TRUE(ipc::connect_unix(path_).ok());
}

TEST(PrepareSocketDir, MakesThePrivateFolderWithoutARuntimeDir) {
  // XDG_RUNTIME_DIR is unset here, yet the private socket folder is still made and passes both
  // checks.
  platform::ScopedEnv run("XDG_RUNTIME_DIR", nullptr);
  ASSERT_TRUE(ipc::prepare_socket_dir().ok());
  EXPECT_TRUE(ipc::check_private_dir(ipc::socket_dir()).ok());
  EXPECT_TRUE(ipc::check_socket_dir().ok());
}

}  // namespace
}  // namespace vq::service
