#include "cli/process_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include "core/platform/fd.h"
#include "core/platform/test_child.h"

namespace vq::cli::testing {
namespace {

// NULL-terminated pointers into `items`, which must outlive them.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> envp = c_strings(env);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv.at(0).c_str(), actions, nullptr, args.data(), envp.data());
  if (rc != 0) throw std::runtime_error("posix_spawn " + argv[0] + " failed");
  return pid;
}

struct Pipe {
  platform::Fd read;
  platform::Fd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return Pipe{platform::Fd(fds[0]), platform::Fd(fds[1])};
}

// The first port of the kernel's ephemeral range (32768 unless the machine says otherwise).
unsigned short first_ephemeral_port() {
  unsigned int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  return static_cast<unsigned short>(std::clamp(low, 2048u, 65535u));
}

// Whether a socket of `type` can bind `port` on every interface, as an engine binds it.
bool bindable(int type, unsigned short port) {
  platform::Fd s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  return s.valid() && ::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// A port of `type` for an engine that a test starts. The kernel hands out ports from its
// ephemeral range to every bind to port 0 and every outgoing connection, so a port found free
// there can be taken by a test running beside before the engine binds it, and the engine then
// moves to another and says so. These come from the 8192 ports below that range instead, and
// each is claimed for the life of this process by a lock on a file named after it, so tests
// running at once never pick the same one.
unsigned short claimed_port(int type) {
  static std::mutex mutex;
  static std::vector<platform::Fd> claims;  // released as the process ends
  std::lock_guard lock(mutex);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vq-test-ports";
  std::filesystem::create_directories(dir);
  const unsigned int high = first_ephemeral_port();
  const unsigned int low = high > 8192 + 1024 ? high - 8192 : 1024;
  const unsigned int count = high - low;
  const unsigned int start = std::random_device()() % count;
  for (unsigned int i = 0; i < count; ++i) {
    const auto port = static_cast<unsigned short>(low + (start + i) % count);
    platform::Fd claim(
        ::open((dir / std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
    if (!claim.valid() || ::flock(claim.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!bindable(type, port)) continue;
    claims.push_back(std::move(claim));
    return port;
  }
  throw std::runtime_error("no free port below " + std::to_string(high));
}

}  // namespace

Ran run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const char* stdout_file, ErrTo err_to, int limit_seconds) {
  Pipe out = make_pipe();
  Pipe err;
  if (err_to == ErrTo::kTerminal) {
    int master = -1;
    int slave = -1;
    termios raw{};
    ::cfmakeraw(&raw);  // the child's bytes as written, no line feeds turned into CR LF
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    err = Pipe{platform::Fd(master), platform::Fd(slave)};
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  } else {
    err = make_pipe();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (stdout_file != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 1, stdout_file, O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), 2);
  pid_t pid = spawn(argv, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  out.write.reset();
  err.write.reset();

  Ran ran;
  const std::string what = "the end of " + argv[0];
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
  std::string* sinks[2] = {&ran.out, &ran.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    int ready =
        ::poll(fds, 2, killed ? -1 : static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (ready == 0) {
      // Its streams close as it dies, which ends this loop.
      ::kill(pid, SIGKILL);
      killed = true;
      ADD_FAILURE() << "gave up waiting for " << what << " after " << limit_seconds << " s";
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // The end of a pipe; a terminal whose last writer has gone reads as EIO.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  std::optional<int> status = platform::testing::wait_child(pid, what);
  if (!status) {
    ran.code = 128 + SIGKILL;
  } else if (WIFEXITED(*status)) {
    ran.code = WEXITSTATUS(*status);
  } else {
    ran.code = 128 + WTERMSIG(*status);
  }
  return ran;
}

unsigned short free_tcp_port() { return claimed_port(SOCK_STREAM); }

unsigned short free_udp_port() { return claimed_port(SOCK_DGRAM); }

HeldTcpPort hold_tcp_port() {
  HeldTcpPort held{platform::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), 0};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof addr;
  if (!held.listener.valid() ||
      ::bind(held.listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(held.listener.get(), 1) != 0 ||
      ::getsockname(held.listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot hold a TCP port");
  }
  held.port = ntohs(addr.sin_port);
  return held;
}

}  // namespace vq::cli::testing
