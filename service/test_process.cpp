#include "service/test_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "core/platform/fd.h"
#include "core/platform/test_child.h"

namespace vq::service::testing {
namespace {

// A service asked to end saves its state and ends well within this.
constexpr std::chrono::seconds kEndLimit{20};

int code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

TestProcess::TestProcess(const std::string& program, const std::vector<std::string>& env,
                         const std::filesystem::path& log)
    : program_(program) {
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  std::vector<char*> envp;
  for (const std::string& item : env) envp.push_back(const_cast<char*>(item.c_str()));
  envp.push_back(nullptr);
  int error = ::posix_spawn(&pid_, program.c_str(), &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) {
    pid_ = -1;
    ADD_FAILURE() << "could not start " << program << ": " << std::strerror(error);
  }
}

TestProcess::~TestProcess() {
  if (pid_ > 0 && !code_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void TestProcess::send_signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

int TestProcess::wait() {
  if (!code_ && pid_ > 0) {
    std::optional<int> status =
        platform::testing::wait_child(pid_, "the end of " + program_, 0, kEndLimit);
    code_ = status ? code_of(*status) : 128 + SIGKILL;
  }
  return code_.value_or(-1);
}

std::optional<int> TestProcess::ended() {
  if (!code_ && pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) code_ = code_of(status);
  }
  return pid_ > 0 ? code_ : std::optional<int>(-1);
}

namespace {

// Waits until `name` stands in `dir`, `process` (when given) has ended, or 20 s pass.
bool wait_for_entry_or_end(const std::filesystem::path& dir, const std::string& name,
                           TestProcess* process) {
  platform::Fd changes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ::inotify_add_watch(changes.get(), dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  platform::Fd exited(process ? static_cast<int>(::syscall(SYS_pidfd_open, process->pid(), 0))
                              : -1);
  // Only a guard against a hang: a service starting under a sanitizer on a machine busy with a
  // whole test run took more than 20 s to make its entry.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    if (std::filesystem::exists(std::filesystem::symlink_status(dir / name))) return true;
    if (process && process->ended()) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready[2] = {{changes.get(), POLLIN, 0}, {exited.get(), POLLIN, 0}};
    if (::poll(ready, 2, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(changes.get(), events, sizeof events) > 0) {
      }
    }
  }
}

}  // namespace

bool wait_for_entry(const std::filesystem::path& dir, const std::string& name,
                    TestProcess& process) {
  return wait_for_entry_or_end(dir, name, &process);
}

bool wait_for_entry(const std::filesystem::path& dir, const std::string& name) {
  return wait_for_entry_or_end(dir, name, nullptr);
}

bool wait_until_unlocked(const std::filesystem::path& data_dir) {
  const std::filesystem::path lock = data_dir / "vq.lock";
  platform::Fd fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd.valid()) return true;  // no lock file: nothing ever ran there
  std::future<void> locked = std::async(std::launch::async, [&fd] {
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  });
  if (locked.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  // Whoever holds it has the file open: those are processes this test started.
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string name = process.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid()) continue;  // this test holds it open too, waiting
    std::error_code error;
    for (const auto& open : std::filesystem::directory_iterator(process.path() / "fd", error)) {
      if (std::filesystem::read_symlink(open.path(), error) == lock) ::kill(pid, SIGKILL);
    }
  }
  locked.wait();
  return false;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vq::service::testing
