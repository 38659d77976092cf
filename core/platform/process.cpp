/*
 * Finds this program's executable and starts other programs through posix_spawn, either detached
 * or with standard output captured. SpawnSetup owns one spawn's attributes and file actions:
 * callers queue redirections and flags on it, then call spawn(), and its destructor releases both
 * structures on every path. run_captured polls a pipe for the child's output together with a pidfd
 * that becomes readable when the child ends, both under one deadline. Each path that gives up
 * early kills and reaps the child.
 */
#include "core/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

#include "core/platform/fd.h"
#include "core/platform/files.h"

extern char** environ;

namespace vq::platform {
namespace {

namespace fs = std::filesystem;

// Turns a waitpid status into one code: the exit status after a normal exit, else 128 plus the
// signal, so a child ended by SIGKILL (9) gives 137.
int code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// posix_spawn's attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&files_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&files_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Queues an open of /dev/null onto descriptor `fd` in the child; the parent's own descriptors
  // are not touched.
  void null_on(int fd, int flags) {
    posix_spawn_file_actions_addopen(&files_, fd, "/dev/null", flags, 0);
  }
  void dup_to(int from, int to) { posix_spawn_file_actions_adddup2(&files_, from, to); }
  void flags(short flags) { posix_spawnattr_setflags(&attributes_, flags); }

  // Spawns `program` with `args`; the child's pid, or the error of starting it.
  Result<pid_t> spawn(const fs::path& program, const std::vector<std::string>& args) {
    // argv[0] is the program path itself, and the list ends with the null pointer that exec
    // requires. The const_cast exists only because posix_spawn takes char* pointers.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // glibc reports a failed exec here as well, not as a child that exits 127.
    int error = ::posix_spawn(&pid, program.c_str(), &files_, &attributes_, argv.data(), environ);
    if (error != 0) return os_error(error, "start", program);
    return pid;
  }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t files_;
};

// Whole seconds print as seconds and anything else as milliseconds: 2000 gives "2 s" and 200 gives
// "200 ms".
std::string duration_text(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s"
                               : std::to_string(d.count()) + " ms";
}

// Called through syscall(), which returns -1 with errno set when the kernel refuses.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int wait_for(pid_t pid) {
  int status = 0;
  // Loops only while a signal interrupts waitpid.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return code_of(status);
}

}  // namespace

Result<fs::path> executable_path() {
  std::array<char, PATH_MAX + 1> buffer;
  // readlink adds no terminating NUL and silently truncates, so n is the count of bytes to copy,
  // and a full buffer is treated as possibly cut short.
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return os_error(errno, "read the link", "/proc/self/exe");
  if (static_cast<std::size_t>(n) >= buffer.size()) {
    return os_error(ENAMETOOLONG, "read the link", "/proc/self/exe");
  }
  return fs::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
}

Result<pid_t> spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  SpawnSetup setup;
  setup.null_on(0, O_RDONLY);
  setup.null_on(1, O_WRONLY);
  setup.null_on(2, O_WRONLY);
  // A new session, together with the /dev/null streams above, leaves the child no tie to this
  // process's terminal.
  setup.flags(POSIX_SPAWN_SETSID);
  return setup.spawn(program, args);
}

Result<CapturedRun> run_captured(const fs::path& program, const std::vector<std::string>& args,
                                 std::size_t max_output, std::chrono::milliseconds limit) {
  int ends[2];
  // O_CLOEXEC keeps both ends out of the child, except the copy that dup_to places on descriptor
  // 1, since dup2 clears the flag on the copy.
  if (::pipe2(ends, O_CLOEXEC) != 0) return os_error(errno, "make a pipe for", program);
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);
  // The lambda scopes SpawnSetup so that its structures are released right after the spawn.
  Result<pid_t> pid = [&] {
    SpawnSetup setup;
    setup.null_on(0, O_RDONLY);
    setup.dup_to(write_end.get(), 1);
    setup.null_on(2, O_WRONLY);
    return setup.spawn(program, args);
  }();
  // The parent drops its write end at once. While this process still held a writer, the pipe would
  // never report end of file.
  write_end.reset();
  if (!pid.ok()) return pid.status();
  // The pidfd turns the child's end into an event that poll can watch beside the pipe. If it
  // cannot be opened, the child is killed and reaped before the call fails.
  Fd ended(pidfd_open(*pid));
  if (!ended.valid()) {
    Status failed = os_error(errno, "watch", program);
    ::kill(*pid, SIGKILL);
    wait_for(*pid);
    return failed;
  }

  CapturedRun run;
  // One deadline covers both reading and waiting, so the time left shrinks on every pass instead
  // of restarting with each poll.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool reading = true;
  bool running = true;
  while (reading || running) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(*pid, SIGKILL);
      wait_for(*pid);
      return Status::io(ErrorKind::kTimedOut,
                        path_text(program) + " did not end within " + duration_text(limit));
    }
    // poll ignores an entry with a negative descriptor, so a drained pipe or an ended child drops
    // out of the wait.
    std::array<pollfd, 2> watched = {pollfd{reading ? read_end.get() : -1, POLLIN, 0},
                                     pollfd{running ? ended.get() : -1, POLLIN, 0}};
    // Once the child has ended, only what is already in the pipe is taken: a process it
    // left behind may hold the pipe open for ever.
    int ready =
        ::poll(watched.data(), watched.size(), running ? static_cast<int>(left.count()) : 0);
    // EINTR just starts another pass, with the time left computed again.
    if (ready < 0 && errno != EINTR) {
      Status failed = os_error(errno, "wait for", program);
      ::kill(*pid, SIGKILL);
      wait_for(*pid);
      return failed;
    }
    // The child is gone and a zero-timeout poll found nothing in the pipe, so reading stops even
    // if a grandchild still holds the write end.
    if (ready == 0 && !running) break;
    if (watched[0].revents != 0) {
      std::array<char, 4096> chunk;
      ssize_t n = ::read(read_end.get(), chunk.data(), chunk.size());
      if (n > 0) {
        // Once max_output bytes are kept, room is 0 and further chunks are read and dropped, so
        // the child never blocks on a full pipe. With max_output 4 and a 4096-byte chunk, 4 bytes
        // are kept.
        std::size_t room = max_output - std::min(max_output, run.out.size());
        run.out.append(chunk.data(), std::min(room, static_cast<std::size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        reading = false;
      }
    }
    // Once the child has ended, the loop only drains what the pipe already holds.
    if (watched[1].revents != 0) running = false;
  }
  // The child has already ended, so this waitpid returns at once and reaps it.
  run.code = wait_for(*pid);
  return run;
}

}  // namespace vq::platform
