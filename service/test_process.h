// Programs that tests start: a child process with an environment of its own. For tests only.
#ifndef VQ_SERVICE_TEST_PROCESS_H_
#define VQ_SERVICE_TEST_PROCESS_H_

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vq::service::testing {

class TestProcess {
 public:
  // Starts `program` without arguments, with exactly the environment `env` ("NAME=value"
  // items), standard input and output on /dev/null and standard error into the file `log`.
  // Fails the test when it cannot be started.
  TestProcess(const std::string& program, const std::vector<std::string>& env,
              const std::filesystem::path& log);
  // Kills the process if it still runs, and waits for it.
  ~TestProcess();
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  pid_t pid() const { return pid_; }
  void send_signal(int signal) const;
  // Waits for the end; the exit code, or 128 + the signal that ended it. A process that has
  // not ended after 20 s is killed and fails the test.
  int wait();
  // The exit code when the process has ended, without waiting.
  std::optional<int> ended();

 private:
  std::string program_;
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// Waits until `name` stands in the folder `dir`, or `process` has ended, or 20 s pass with
// neither. Returns whether `name` is there. Woken by the folder's changes (inotify) and by the
// end of the process (pidfd), not by polling.
bool wait_for_entry(const std::filesystem::path& dir, const std::string& name,
                    TestProcess& process);

// Waits until `name` stands in the folder `dir`, or 20 s pass; for a process that is not the
// test's child. Returns whether `name` is there.
bool wait_for_entry(const std::filesystem::path& dir, const std::string& name);

// Waits until no process holds the single-instance lock of the data directory `data_dir`, at
// most 20 s; a process that still holds it then is killed. Returns whether the lock was given
// up without that. For services that the test's vq started, which are not its children.
bool wait_until_unlocked(const std::filesystem::path& data_dir);

// The text of the file at `path`, empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

}  // namespace vq::service::testing

#endif  // VQ_SERVICE_TEST_PROCESS_H_
