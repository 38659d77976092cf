#include "service/test_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/platform/fd.h"

namespace vq::service::testing {
namespace {

int code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

TestProcess::TestProcess(const std::string& program, const std::vector<std::string>& env,
                         const std::filesystem::path& log) {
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
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    code_ = code_of(status);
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

bool wait_for_entry(const std::filesystem::path& dir, const std::string& name,
                    TestProcess& process) {
  platform::Fd changes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ::inotify_add_watch(changes.get(), dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  platform::Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, process.pid(), 0)));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    if (std::filesystem::exists(std::filesystem::symlink_status(dir / name))) return true;
    if (process.ended()) return false;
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

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vq::service::testing
