/*
 * Puts a terminal into raw mode and back, and gives it back if the process crashes. open() checks
 * that both descriptors are terminals and saves their modes. take_over() copies that state into
 * g_held, installs the crash handlers, and switches to raw mode. restore() undoes all of this.
 * draw() sends the bytes frame_bytes returns for the new frame, given the previous frame kept in
 * last_. The crash handlers and emergency_restore() share g_held, and the atomic g_active keeps a
 * handler from acting once restore() has begun.
 */
#include "cli/term/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <string>
#include <utility>

#include "cli/term/frame_writer.h"
#include "core/platform/files.h"

namespace vq::term {
namespace {

// Each of these signals gets on_crash, so the terminal is given back before the signal takes its
// previous course.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGQUIT, SIGSYS};

// What the crash handlers restore. Written only while g_active is false, so a handler never
// reads it half written.
struct Held {
  int in_fd = -1;
  int out_fd = -1;
  termios original{};
};
Held g_held;
std::atomic<bool> g_active = false;
static_assert(std::atomic<bool>::is_always_lock_free, "read by signal handlers");

bool g_handlers_installed = false;
// g_previous[i] holds the action that kCrashSignals[i] had before on_crash was installed, so it
// can be put back.
struct sigaction g_previous[std::size(kCrashSignals)];
// A stack for the handlers, so a stack overflow can still restore the terminal.
alignas(16) char g_signal_stack[64 * 1024];

// Called from the crash handler, so it uses only write(). It retries on EINTR and gives up
// silently on any other error or on a zero-byte write.
void write_raw(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void on_crash(int signal_number) {
  // errno is saved and put back so the interrupted code does not see a value changed by the
  // handler.
  const int saved_errno = errno;
  emergency_restore();
  // With the previous action back, the raised signal (pending until this handler returns) or
  // the fault, met again on return, ends the process as it would have without us.
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    if (kCrashSignals[i] == signal_number) ::sigaction(signal_number, &g_previous[i], nullptr);
  }
  ::raise(signal_number);
  errno = saved_errno;
}

void install_crash_handlers() {
  if (g_handlers_installed) return;
  stack_t current{};
  // An alternate stack that is already enabled is left in place. Ours is set only when none is
  // enabled.
  if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
    stack_t ours{};
    ours.ss_sp = g_signal_stack;
    ours.ss_size = sizeof g_signal_stack;
    ::sigaltstack(&ours, nullptr);
  }
  struct sigaction action {};
  action.sa_handler = on_crash;
  sigemptyset(&action.sa_mask);
  // SA_ONSTACK runs the handler on the alternate stack. Without SA_RESETHAND the handler stays
  // installed, and on_crash puts the previous action back itself.
  action.sa_flags = SA_ONSTACK;
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    ::sigaction(kCrashSignals[i], &action, &g_previous[i]);
  }
  g_handlers_installed = true;
}

void remove_crash_handlers() {
  if (!g_handlers_installed) return;
  for (std::size_t i = 0; i < std::size(kCrashSignals); ++i) {
    ::sigaction(kCrashSignals[i], &g_previous[i], nullptr);
  }
  g_handlers_installed = false;
}

// The input modes of raw mode: bytes as typed, one at a time, nothing echoed or turned into
// signals, and output written as it is.
termios raw_modes(termios t) {
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // With VMIN 1 and VTIME 0, read() blocks until at least one byte is available and returns
  // without waiting for more.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

Status terminal_error(int err, std::string_view what) {
  return Status::os(err).wrap(std::string(what));
}

}  // namespace

void emergency_restore() noexcept {
  // exchange makes the restore happen only once. A second call, or a call after restore() has
  // cleared g_active, returns at once.
  if (!g_active.exchange(false)) return;
  write_raw(g_held.out_fd, kGiveBack);
  ::tcsetattr(g_held.in_fd, TCSANOW, &g_held.original);
}

Result<std::unique_ptr<Terminal>> Terminal::open(int in_fd, int out_fd) {
  if (::isatty(in_fd) != 1 || ::isatty(out_fd) != 1) {
    return Status::error("the interactive screen needs a terminal");
  }
  termios original{};
  if (::tcgetattr(in_fd, &original) != 0) {
    return terminal_error(errno, "could not read the terminal's modes");
  }
  auto terminal = std::make_unique<Terminal>(Token{}, in_fd, out_fd, original);
  // A failed take_over() may leave crash handlers or raw mode in place. restore() undoes them
  // before the error is returned and the Terminal is destroyed.
  if (Status taken = terminal->take_over(); !taken.ok()) {
    static_cast<void>(terminal->restore());
    return taken;
  }
  return terminal;
}

Terminal::Terminal(Token, int in_fd, int out_fd, const termios& original)
    : in_fd_(in_fd), out_fd_(out_fd), original_(original) {}

Terminal::~Terminal() { static_cast<void>(restore()); }

Status Terminal::take_over() {
  if (!held_) {
    // take_over() also runs from suspend() and resume(). When held_ is already true, only the
    // modes and kTakeOver are applied again.
    g_held = Held{in_fd_, out_fd_, original_};
    install_crash_handlers();
    held_ = true;
    g_active = true;
  }
  // Dropping the last frame means the next draw() has no previous frame to compare with.
  last_.reset();
  const termios raw = raw_modes(original_);
  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) {
    return terminal_error(errno, "could not switch the terminal to raw mode");
  }
  if (Status written = platform::write_all(out_fd_, kTakeOver); !written.ok()) {
    return written.wrap("could not write to the terminal");
  }
  return {};
}

Result<Size> Terminal::size() const {
  winsize ws{};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0) {
    return terminal_error(errno, "could not read the terminal's size");
  }
  return Size{ws.ws_col, ws.ws_row};
}

Status Terminal::draw(CellBuffer frame) {
  // Once restored, draw() writes nothing and keeps no frame.
  if (!held_) return {};
  const std::string bytes = frame_bytes(last_ ? &*last_ : nullptr, frame);
  last_ = std::move(frame);
  if (bytes.empty()) return {};
  if (Status written = platform::write_all(out_fd_, bytes); !written.ok()) {
    last_.reset();  // what the screen shows is unknown now
    return written.wrap("could not write to the terminal");
  }
  return {};
}

Status Terminal::restore() {
  if (!held_) return {};
  // held_ and g_active are cleared first, so a second restore() does nothing, and a crash handler
  // does nothing from here on.
  held_ = false;
  g_active = false;
  last_.reset();
  Status first = platform::write_all(out_fd_, kGiveBack);
  if (!first.ok()) first = first.wrap("could not write to the terminal");
  // The first error wins: a failed write is reported ahead of a failed tcsetattr.
  if (::tcsetattr(in_fd_, TCSANOW, &original_) != 0 && first.ok()) {
    first = terminal_error(errno, "could not restore the terminal's modes");
  }
  remove_crash_handlers();
  return first;
}

void Terminal::suspend() {
  if (!held_) return;
  // Gives the terminal back, then stops the whole process with SIGSTOP. Once the process is
  // continued, kill() returns and take_over() sets raw mode and kTakeOver again.
  static_cast<void>(restore());
  ::kill(::getpid(), SIGSTOP);
  // Continued: a failure here shows at the next draw.
  static_cast<void>(take_over());
}

void Terminal::resume() {
  // While held, this applies raw mode and writes kTakeOver again. After restore() it does nothing.
  if (held_) static_cast<void>(take_over());
}

}  // namespace vq::term
