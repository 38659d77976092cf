/*
 * Runs the process helpers against real programs. It covers this binary's own path, a detached
 * /bin/sh that writes its session and stream targets into a file, and a program that does not
 * exist. It also covers run_captured's exit code, output cap and timeout, and a grandchild that
 * keeps the output pipe open.
 */
#include "core/platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "core/platform/test_child.h"
#include "core/platform/test_dir.h"

namespace vq::platform {
namespace {

using std::chrono::milliseconds;

TEST(ExecutablePath, IsThisTestProgram) {
  Result<std::filesystem::path> self = executable_path();
  ASSERT_TRUE(self.ok()) << self.status().to_string();
  EXPECT_TRUE(self->is_absolute());
  // The expected name is this test binary's own, so running the tests under another file name
  // fails here.
  EXPECT_EQ(self->filename(), "vq_platform_test");
}

TEST(SpawnDetached, RunsInASessionOfItsOwnWithNullStreams) {
  TestDir dir;
  const std::filesystem::path out = dir / "out";
  // The shell notes its session and the targets of its standard streams, then ends.
  Result<pid_t> pid =
      spawn_detached("/bin/sh", {"-c",
                                 "a=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                                 "s=$(cut -d' ' -f6 /proc/$$/stat); echo $s $a > \"$1\"",
                                 "sh", out.native()});
  ASSERT_TRUE(pid.ok()) << pid.status().to_string();
  // A detached child is still this process's child, so wait_child can reap it. The shell has
  // finished writing the file by the time it exits.
  std::optional<int> status = testing::wait_child(*pid, "the detached shell to end");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  // A session leader's session id is its own process id.
  EXPECT_EQ(text.str(), std::to_string(*pid) + " /dev/null /dev/null /dev/null\n");
}

TEST(SpawnDetached, AProgramThatCannotRunIsAnError) {
  TestDir dir;
  // posix_spawn reports ENOENT itself, so the message carries the system's reason rather than a
  // child exit code of 127.
  EXPECT_EQ(spawn_detached(dir / "missing", {}).status().to_string(),
            "could not start " + (dir / "missing").native() + ": No such file or directory");
}

TEST(RunCaptured, GivesTheCodeAndTheOutputUpToItsLimit) {
  Result<CapturedRun> run =
      run_captured("/bin/sh", {"-c", "echo hello; echo more; exit 3"}, 100, milliseconds(20'000));
  ASSERT_TRUE(run.ok()) << run.status().to_string();
  // The shell's `exit 3` comes back as the plain exit code, not as 128 plus a signal.
  EXPECT_EQ(run->code, 3);
  EXPECT_EQ(run->out, "hello\nmore\n");

  // Output beyond the limit is read and dropped, so the child is not stuck writing.
  run = run_captured("/bin/sh", {"-c", "head -c 1000000 /dev/zero | tr '\\0' x"}, 4,
                     milliseconds(20'000));
  ASSERT_TRUE(run.ok()) << run.status().to_string();
  EXPECT_EQ(run->code, 0);
  // Only the first 4 of 1,000,000 bytes are kept, yet the child exits 0, because the rest is still
  // read from the pipe.
  EXPECT_EQ(run->out, "xxxx");
}

TEST(RunCaptured, AChildThatOutlivesItsLimitIsKilled) {
  Result<CapturedRun> run = run_captured("/bin/sleep", {"600"}, 100, milliseconds(200));
  // 200 is not a whole number of seconds, so the limit prints in milliseconds.
  EXPECT_EQ(run.status().to_string(), "/bin/sleep did not end within 200 ms");
  EXPECT_EQ(run.status().kind(), ErrorKind::kTimedOut);
}

TEST(RunCaptured, OutputLeftOpenByAGrandchildDoesNotHoldTheRun) {
  Result<CapturedRun> run =
      run_captured("/bin/sh", {"-c", "sleep 600 & echo $!; exit 0"}, 100, milliseconds(20'000));
  // The backgrounded sleep inherits the pipe's write end. The run still ends, because reading
  // stops once the shell itself has exited.
  ASSERT_TRUE(run.ok()) << run.status().to_string();
  EXPECT_EQ(run->code, 0);
  // The grandchild is ours to end.
  pid_t left = std::stoi(run->out);
  EXPECT_EQ(::kill(left, SIGKILL), 0);
}

}  // namespace
}  // namespace vq::platform
