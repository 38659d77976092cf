/*
 * Runs a program in a tmux server of its own for tests and watches what it draws. The constructor
 * writes run.sh, which saves the terminal's stty settings, waits for one line, runs the program,
 * then saves the settings again along with the exit code, prints kEndMark and stays alive. It then
 * starts the session, records everything the pane outputs into "out", and sends Enter to release
 * the script. The other methods type, paste, resize and poll tmux's view of the screen. wait_drawn
 * and terminal_restored replay the recorded bytes in pyte instead.
 */
#include "cli/tui/tmux_pane.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "cli/process_test_support.h"
#include "service/test_process.h"

namespace vq::tui::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How long a wait on the pane lasts before the test fails. The screen answers within
// milliseconds, but what it waits for may be two services finding and greeting each other,
// which took more than ten seconds on two cores under a whole sanitizer run. A wait ends as soon
// as the text shows, so the bound costs only a test that fails.
constexpr auto kDeadline = 60s;
// How often a wait looks at the pane again.
constexpr auto kPollInterval = 20ms;

constexpr const char* kTmux = "/usr/bin/tmux";
// Printed by run.sh after the program ends. wait_exit looks for it first on the screen and then in
// the recorded output.
constexpr const char* kEndMark = "program ended: ";

// Wraps `s` in single quotes and turns each quote inside it into close, escaped quote, reopen. For
// example, it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// tmux's display-message output ends with a newline, which this strips along with trailing spaces
// so that formats can be compared exactly.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Replays what the program wrote in pyte and prints the modes left set: "?N" for private
// modes, "N" for the others, sorted.
constexpr const char* kPyteModes = R"(
import sys, pyte
screen = pyte.Screen(int(sys.argv[2]), int(sys.argv[3]))
pyte.ByteStream(screen).feed(open(sys.argv[1], 'rb').read())
print(' '.join(sorted(('?%d' % (m >> 5)) if m >= 32 else str(m) for m in screen.mode)))
)";

// Replays what the program wrote in pyte, a frame at a time (each ends with the end of its
// synchronized update), and succeeds once a frame shows argv[4] on one row.
constexpr const char* kPyteDrawn = R"(
import sys, pyte
screen = pyte.Screen(int(sys.argv[2]), int(sys.argv[3]))
stream = pyte.ByteStream(screen)
end = b'\x1b[?2026l'
for frame in open(sys.argv[1], 'rb').read().split(end):
    stream.feed(frame + end)
    if any(sys.argv[4] in row for row in screen.display):
        sys.exit(0)
sys.exit(1)
)";

}  // namespace

TmuxPane::TmuxPane(const fs::path& dir, const std::vector<std::string>& env,
                   const std::string& program, const std::vector<std::string>& args, int width,
                   int height)
    : dir_(dir), env_(env), width_(width), height_(height) {
  // The pid and a per-process count together make each pane's server socket distinct, so panes
  // never share a server.
  static std::atomic<int> counter = 0;
  socket_ = "vq-tui-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  // The server's socket lives in the pane's folder, and goes with it.
  env_.push_back("TMUX_TMPDIR=" + dir_.string());

  std::string command = shell_quoted(program);
  for (const std::string& a : args) command += " " + shell_quoted(a);
  const std::string d = shell_quoted(dir_.string());
  // ulimit -c 0 keeps a program killed by SIGSEGV from leaving a core. `read go` holds the program
  // back until pipe-pane is attached, so its first bytes are recorded. `exec sleep` keeps the pane
  // open so the screen can still be read after the exit.
  std::ofstream(dir_ / "run.sh") << "ulimit -c 0\n"
                                 << "stty -g > " << d << "/before\n"
                                 << "read go\n"
                                 << command << "\n"
                                 << "code=$?\n"
                                 << "stty -g > " << d << "/after\n"
                                 << "echo $code > " << d << "/code\n"
                                 << "echo '" << kEndMark << "'$code\n"
                                 << "exec sleep 100000\n";
  run({"new-session", "-d", "-s", "vq", "-x", std::to_string(width), "-y", std::to_string(height),
       "sh " + shell_quoted((dir_ / "run.sh").string())});
  run({"pipe-pane", "-O", "-t", "vq", "cat >> " + shell_quoted((dir_ / "out").string())});
  // Answers run.sh's `read go`. It must come after pipe-pane, or the program's opening output
  // would be lost to "out".
  run({"send-keys", "-t", "vq", "Enter"});
}

TmuxPane::~TmuxPane() { run({"kill-server"}); }

std::string TmuxPane::run(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {kTmux, "-L", socket_, "-f", "/dev/null"};
  argv.insert(argv.end(), args.begin(), args.end());
  cli::testing::Ran ran = cli::testing::run_process(argv, env_);
  // A kill-server that fails, for instance because the server is already gone, is not reported as
  // a failure.
  if (ran.code != 0 && args.front() != "kill-server") {
    ADD_FAILURE() << "tmux " << args.front() << " failed: " << ran.err;
  }
  return ran.out;
}

void TmuxPane::keys(const std::vector<std::string>& names) {
  std::vector<std::string> args = {"send-keys", "-t", "vq"};
  args.insert(args.end(), names.begin(), names.end());
  run(args);
}

void TmuxPane::type(const std::string& text) { run({"send-keys", "-t", "vq", "-l", text}); }

// -p wraps the text in bracketed-paste marks when the program has asked for them, -r keeps line
// feeds as they are, and -d deletes the buffer after pasting.
void TmuxPane::paste(const std::string& text) {
  run({"set-buffer", "-b", "vq-paste", text});
  run({"paste-buffer", "-p", "-r", "-d", "-b", "vq-paste", "-t", "vq"});
}

void TmuxPane::resize(int width, int height) {
  // These are kept so that pyte replays the output at the pane's latest size.
  width_ = width;
  height_ = height;
  run({"resize-window", "-t", "vq", "-x", std::to_string(width), "-y", std::to_string(height)});
}

std::string TmuxPane::screen(bool styles) {
  std::vector<std::string> args = {"capture-pane", "-p", "-t", "vq"};
  if (styles) args.push_back("-e");
  return run(args);
}

std::string TmuxPane::format(const std::string& f) {
  return trimmed(run({"display-message", "-p", "-t", "vq", f}));
}

bool TmuxPane::wait_until(const std::function<bool(const std::string&)>& ready,
                          const std::string& what, bool styles) {
  // The screen is captured at least once before the deadline is checked. The last capture is what
  // a failure reports.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::string shown;
  for (;;) {
    shown = screen(styles);
    if (ready(shown)) return true;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  ADD_FAILURE() << "waited for " << what << "; the screen shows:\n" << shown;
  return false;
}

bool TmuxPane::wait_for(const std::string& text) {
  return wait_until([&](const std::string& s) { return s.find(text) != std::string::npos; },
                    "\"" + text + "\"");
}

bool TmuxPane::wait_gone(const std::string& text) {
  return wait_until([&](const std::string& s) { return s.find(text) == std::string::npos; },
                    "\"" + text + "\" to go");
}

// This works from the recorded bytes rather than a capture, so text that showed only briefly
// between two polls still counts. Exit code 1 means no frame showed the text yet; any other
// nonzero code is a failure of python itself.
bool TmuxPane::wait_drawn(const std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    cli::testing::Ran pyte =
        cli::testing::run_process({"/usr/bin/python3", "-c", kPyteDrawn, (dir_ / "out").string(),
                                   std::to_string(width_), std::to_string(height_), text},
                                  {"PATH=/usr/bin:/bin"});
    if (pyte.code == 0) return true;
    if (pyte.code != 1) {
      ADD_FAILURE() << "pyte failed: " << pyte.err;
      return false;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  ADD_FAILURE() << "waited for \"" << text << "\" to be drawn; the screen shows:\n" << screen();
  return false;
}

// The pane's own process is the shell running run.sh, and its child listed in /proc is the
// program. That list stays empty until the shell gets past `read go` and starts it.
pid_t TmuxPane::program_pid() {
  const std::string shell = format("#{pane_pid}");
  const fs::path children = fs::path("/proc") / shell / "task" / shell / "children";
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (;;) {
    std::string pid;
    std::ifstream(children) >> pid;
    if (!pid.empty()) return static_cast<pid_t>(std::stol(pid));
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  ADD_FAILURE() << "the program did not start in the pane";
  return -1;
}

std::optional<int> TmuxPane::wait_exit() {
  // Waiting for the mark on screen comes first. The code file is written before the mark is
  // printed, so it exists by the time the mark shows.
  if (!wait_for(kEndMark)) return std::nullopt;
  // The recorded output is complete once it holds the line the script writes afterwards.
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  // pipe-pane's copy can lag behind the screen, so this waits until "out" also holds the mark.
  // Otherwise a pyte replay after this point could see only part of the output.
  while (service::testing::file_text(dir_ / "out").find(kEndMark) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the pane's output was not recorded";
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::stoi(service::testing::file_text(dir_ / "code"));
}

::testing::AssertionResult TmuxPane::terminal_restored() {
  const std::string before = service::testing::file_text(dir_ / "before");
  const std::string after = service::testing::file_text(dir_ / "after");
  // An empty "before" means the script never got that far, which is treated as a failure rather
  // than a match.
  if (before.empty() || before != after) {
    return ::testing::AssertionFailure() << "input modes " << before << " became " << after;
  }
  const std::string flags = format(
      "#{alternate_on} #{cursor_flag} #{wrap_flag} #{insert_flag} #{origin_flag} "
      "#{keypad_flag} #{keypad_cursor_flag} #{mouse_any_flag}");
  // These are tmux's flags for a terminal left as expected: the main screen, the cursor shown,
  // wrapping on, and insert, origin, keypad and mouse modes all off.
  if (flags != "0 1 1 0 0 0 0 0") {
    return ::testing::AssertionFailure()
           << "tmux's flags (alternate, cursor, wrap, insert, origin, keypad, keypad cursor, "
              "mouse) are "
           << flags;
  }
  cli::testing::Ran pyte =
      cli::testing::run_process({"/usr/bin/python3", "-c", kPyteModes, (dir_ / "out").string(),
                                 std::to_string(width_), std::to_string(height_)},
                                {"PATH=/usr/bin:/bin"});
  if (pyte.code != 0) return ::testing::AssertionFailure() << "pyte failed: " << pyte.err;
  // pyte keeps private modes shifted left by five, which the script reverses. Exactly ?25 (cursor
  // shown) and ?7 (autowrap) must be left set.
  if (trimmed(pyte.out) != "?25 ?7") {
    return ::testing::AssertionFailure() << "modes left set in pyte: " << pyte.out;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vq::tui::testing
