/*
 * Tests the instance lock against a second holder in the same process and against a forked child.
 * It also tests that the data directory is created private and that a failed creation keeps its
 * own error.
 */
#include "core/storage/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>

#include "core/platform/files.h"
#include "core/platform/test_child.h"
#include "core/platform/test_dir.h"

namespace vq::storage {
namespace {

namespace fs = std::filesystem;

void expect_already_running(const Result<platform::Fd>& lock) {
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.status().kind(), ErrorKind::kAlreadyRunning);
  EXPECT_EQ(lock.status().to_string(), "Parcelwick is already running");
}

TEST(InstanceLock, SecondHolderInTheSameProcessIsRefused) {
  platform::TestDir dir;
  // Existing content is there to show that taking the lock neither truncates nor writes the file.
  std::ofstream(dir / "vq.lock") << "old content";
  Result<platform::Fd> first = take_instance_lock(dir.path());
  ASSERT_TRUE(first.ok()) << first.status().to_string();
  expect_already_running(take_instance_lock(dir.path()));

  // Closing the first descriptor releases the lock, so the next attempt succeeds.
  first->reset();
  EXPECT_TRUE(take_instance_lock(dir.path()).ok());
  EXPECT_EQ(*platform::read_file(dir / "vq.lock", 100), "old content");
}

TEST(InstanceLock, HeldByAnotherProcess) {
  platform::TestDir dir;
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  // The child takes the lock and holds it while the parent tries; the two pipes order these steps.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the lock until the parent has tried it, then exits, which releases it.
    ::close(to_parent[0]);
    ::close(to_child[1]);
    Result<platform::Fd> lock = take_instance_lock(dir.path());
    // 'L' or 'E' tells the parent whether the child got the lock.
    char status = lock.ok() ? 'L' : 'E';
    char done = 0;
    // The child then blocks until the parent writes, or until the parent's end closes, and exits 0
    // only if both steps worked.
    bool ok = ::write(to_parent[1], &status, 1) == 1 && ::read(to_child[0], &done, 1) == 1;
    ::_exit(ok ? 0 : 1);
  }
  // Only the child writes to the parent and reads from it: each end alone is left, so the
  // death of either side ends the other's read.
  platform::Fd from_child(to_parent[0]);
  platform::Fd to_child_end(to_child[1]);
  ::close(to_parent[1]);
  ::close(to_child[0]);
  char status = 0;
  // Waits for the child's report instead of blocking forever on the read.
  ASSERT_TRUE(platform::testing::wait_readable(from_child.get(), "the child to take the lock"));
  ASSERT_EQ(::read(from_child.get(), &status, 1), 1);
  ASSERT_EQ(status, 'L');
  // While the child holds the lock, the parent is refused.
  expect_already_running(take_instance_lock(dir.path()));
  char done = 'D';
  // Lets the child exit, which releases its lock.
  ASSERT_EQ(::write(to_child_end.get(), &done, 1), 1);
  std::optional<int> ended = platform::testing::wait_child(child, "the child holding the lock");
  ASSERT_TRUE(ended.has_value());
  // A normal exit with status 0 means the child's write and read both completed.
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0);
  // Once the child is gone, the lock can be taken again.
  EXPECT_TRUE(take_instance_lock(dir.path()).ok());
}

TEST(CreateDataDir, MakesAPrivateFolderOrFails) {
  platform::TestDir dir;
  // Two missing levels show that parents are created too.
  fs::path data = dir / "Parcelwick" / "v2";
  ASSERT_TRUE(create_data_dir(data).ok());
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // Only the permission bits are compared, and the folder must be private to its owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Calling again on the existing folder succeeds.
  EXPECT_TRUE(create_data_dir(data).ok());

  std::ofstream(dir / "file") << "";
  Status st_file = create_data_dir(dir / "file");
  // A file at the path fails with ENOTDIR and keeps its own kind, not the already-running one.
  EXPECT_EQ(st_file.os_error(), ENOTDIR);
  EXPECT_NE(st_file.kind(), ErrorKind::kAlreadyRunning);
}

}  // namespace
}  // namespace vq::storage
