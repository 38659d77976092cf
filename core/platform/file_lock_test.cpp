/*
 * Checks that lock_file_exclusive() conflicts between two descriptors of one process, frees the
 * lock on close, never truncates the file, and reports a missing parent folder.
 */
#include "core/platform/file_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "core/platform/files.h"
#include "core/platform/test_dir.h"

namespace vq::platform {
namespace {

TEST(LockFileExclusive, ConflictsWithinOneProcessUntilClosed) {
  TestDir dir;
  std::ofstream(dir / "vq.lock") << "kept";
  Result<Fd> first = lock_file_exclusive(dir / "vq.lock");
  ASSERT_TRUE(first.ok()) << first.status().to_string();

  Result<Fd> second = lock_file_exclusive(dir / "vq.lock");
  ASSERT_FALSE(second.ok());
  // EWOULDBLOCK is the non-waiting flock's answer to a held lock.
  EXPECT_EQ(second.status().os_error(), EWOULDBLOCK);

  first->reset();
  EXPECT_TRUE(lock_file_exclusive(dir / "vq.lock").ok());
  EXPECT_EQ(*read_file(dir / "vq.lock", 100), "kept");
}

TEST(LockFileExclusive, FailsToOpenInAMissingFolder) {
  TestDir dir;
  Result<Fd> lock = lock_file_exclusive(dir / "none" / "vq.lock");
  ASSERT_FALSE(lock.ok());
  // O_CREAT makes the file but not its folder, so the open fails.
  EXPECT_EQ(lock.status().kind(), ErrorKind::kNotFound);
}

}  // namespace
}  // namespace vq::platform
