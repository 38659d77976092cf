// Terminal: the interactive screen's hold on the user's terminal, from taking it over to
// giving it back as it was.
//
// Taking it over sets, in this order: raw mode on the input (no echo, no line editing, no
// signals from keys, so Ctrl+C and Ctrl+Z arrive as keys; no output processing), then the
// alternate screen, autowrap off, the cursor hidden and bracketed paste on. Giving it back
// undoes every one of them, on every way out:
//
//   normal end, error      restore() (the destructor calls it too)
//   internal fault         emergency_restore() before the report (cli/console.h)
//   SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGQUIT, SIGSYS
//                          a handler restores with async-signal-safe calls only (write and
//                          tcsetattr), puts back the signal's previous action and raises it
//                          again, so the process still ends (and dumps core) as it would have
//   SIGTERM, SIGHUP, SIGINT, suspend and resume
//                          the screen's loop: restore(), suspend(), resume()
//
// Frames are written with the frame writer: only the cells that changed since the last frame,
// the whole frame after taking over, resuming or a change of size.
//
// One Terminal at a time per process (the crash handlers restore the current one).
// Threads: the thread that opened it; emergency_restore() from any thread or signal handler.
#ifndef VQ_CLI_TERM_TERMINAL_H_
#define VQ_CLI_TERM_TERMINAL_H_

#include <termios.h>

#include <memory>
#include <optional>
#include <string_view>

#include "cli/term/cell_buffer.h"
#include "core/base/result.h"
#include "core/base/status.h"

namespace vq::term {

// What taking the terminal over writes, and what giving it back writes. The end of a
// synchronized update comes first on the way back: a crash in the middle of a frame must not
// leave the terminal holding its display.
inline constexpr std::string_view kTakeOver = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[?2004h";
inline constexpr std::string_view kGiveBack =
    "\x1b[?2026l\x1b[?2004l\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

class Terminal {
 public:
  // Takes over the terminal: raw mode on `in_fd`, the modes above written to `out_fd`, crash
  // handlers installed. Fails, changing nothing, with "the interactive screen needs a
  // terminal" when either descriptor is not a terminal, or with the system's error of reading
  // or setting the modes (whatever was already set is undone). Another Terminal must not be
  // open.
  static Result<std::unique_ptr<Terminal>> open(int in_fd, int out_fd);

 private:
  struct Token {};  // only open() makes one

 public:
  Terminal(Token, int in_fd, int out_fd, const termios& original);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The window's size in cells. Fails with the system's error.
  Result<Size> size() const;

  // Writes what `frame` changes on the screen, then keeps it as the last frame. Does nothing
  // once the terminal has been given back. Fails with the system's write error.
  Status draw(CellBuffer frame);

  // Gives the terminal back: the modes above undone, the original input modes restored, the
  // crash handlers removed. Later calls do nothing and return ok. On failure every step is
  // still tried and the first error is returned.
  Status restore();

  // Ctrl+Z: gives the terminal back, stops the process until it is continued, then takes the
  // terminal over again and writes the next frame whole.
  void suspend();

  // After SIGCONT (the shell may have reset the modes while the process was stopped): takes
  // the terminal over again and writes the next frame whole. Nothing once given back.
  void resume();

 private:
  Status take_over();

  int in_fd_;
  int out_fd_;
  termios original_;
  bool held_ = false;
  std::optional<CellBuffer> last_;
};

// Gives the terminal of the open Terminal back, if there is one, with async-signal-safe calls
// only: for crash handlers and for the internal-fault report, which ends the process at once.
void emergency_restore() noexcept;

}  // namespace vq::term

#endif  // VQ_CLI_TERM_TERMINAL_H_
