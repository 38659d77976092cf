// The terminal layer on a real pseudo-terminal: what taking over and giving back write, the
// input modes on the device, and the terminal put back after crashes, a fault report and a
// suspend, each in a child process.
#include "cli/term/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "cli/term/test_screen.h"
#include "core/platform/fd.h"
#include "core/platform/test_child.h"

namespace vq::term {
namespace {

using namespace std::chrono_literals;
using testing::ScreenModel;

// Whether a child ended by `signal`, as it would have without the terminal layer. A sanitizer
// build's own handlers report faults and exit with an error instead.
bool ended_by(int status, int signal) {
  if (WIFSIGNALED(status)) return WTERMSIG(status) == signal;
#if defined(__SANITIZE_ADDRESS__)
  return WIFEXITED(status) && WEXITSTATUS(status) != 0;
#else
  return false;
#endif
}

class TerminalOnPty : public ::testing::Test {
 protected:
  TerminalOnPty() {
    int master = -1;
    int slave = -1;
    winsize ws{};
    ws.ws_col = 20;
    ws.ws_row = 5;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      ADD_FAILURE() << "openpty: " << std::strerror(errno);
      return;
    }
    master_ = platform::Fd(master);
    slave_ = platform::Fd(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ::tcgetattr(slave, &original_);
  }

  // Reads from the master side until `done` holds for everything read so far, or fails after
  // a few seconds saying what it waited for.
  std::string read_until(const std::function<bool(const std::string&)>& done, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done(output_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "timed out waiting for " << what << "; got "
                      << ::testing::PrintToString(output_);
        break;
      }
      pollfd p{master_.get(), POLLIN, 0};
      ::poll(&p, 1, 100);
      char buffer[4096];
      const ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
      if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
    }
    return output_;
  }
  std::string read_until_ends_with(std::string_view tail) {
    return read_until([&](const std::string& s) { return s.ends_with(tail); },
                      "the end of the output");
  }

  termios modes() const {
    termios t{};
    ::tcgetattr(slave_.get(), &t);
    return t;
  }
  bool is_original(const termios& t) const {
    return t.c_iflag == original_.c_iflag && t.c_oflag == original_.c_oflag &&
           t.c_lflag == original_.c_lflag && t.c_cflag == original_.c_cflag;
  }

  // Runs `body` in a child process with the slave side; returns its wait status (-1 after
  // failing the test when the child never ended).
  int in_child(const std::function<void()>& body, int options = 0) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      body();
      ::_exit(0);
    }
    child_ = pid;
    return platform::testing::wait_child(pid, "the child on the terminal", options).value_or(-1);
  }

  platform::Fd master_;
  platform::Fd slave_;
  termios original_{};
  std::string output_;
  pid_t child_ = -1;
};

TEST_F(TerminalOnPty, RefusesWhatIsNoTerminal) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  platform::Fd read_end(ends[0]);
  platform::Fd write_end(ends[1]);
  Result<std::unique_ptr<Terminal>> t = Terminal::open(read_end.get(), slave_.get());
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.status().to_string(), "the interactive screen needs a terminal");
  EXPECT_FALSE(Terminal::open(slave_.get(), write_end.get()).ok());
  EXPECT_TRUE(is_original(modes()));
}

TEST_F(TerminalOnPty, TakesOverDrawsAndGivesBackEveryMode) {
  Result<std::unique_ptr<Terminal>> t = Terminal::open(slave_.get(), slave_.get());
  ASSERT_TRUE(t.ok()) << t.status().to_string();
  const termios raw = modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(read_until_ends_with(kTakeOver), kTakeOver);

  Result<Size> size = (*t)->size();
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, (Size{20, 5}));
  CellBuffer frame(20, 5);
  frame.put_text(0, 0, "hello", {}, 20);
  frame.set_cursor({5, 0});
  ASSERT_TRUE((*t)->draw(frame).ok());
  ASSERT_TRUE((*t)->draw(frame).ok());  // unchanged: nothing written
  CellBuffer second = frame;
  second.put_text(0, 1, "x", {}, 20);
  ASSERT_TRUE((*t)->draw(second).ok());
  ASSERT_TRUE((*t)->restore().ok());
  ASSERT_TRUE((*t)->restore().ok());    // once is enough
  EXPECT_TRUE((*t)->draw(frame).ok());  // given back: nothing is drawn
  EXPECT_TRUE(is_original(modes()));

  const std::string out = read_until_ends_with(kGiveBack);
  ScreenModel model(20, 5);
  model.feed(out);
  EXPECT_EQ(testing::row_text(model.screen(), 0).substr(0, 5), "hello");
  EXPECT_EQ(testing::row_text(model.screen(), 1).substr(0, 1), "x");
  EXPECT_EQ(model.modes(), (std::set<int>{7, 25})) << "every mode is back as it was";
  EXPECT_EQ(out.find("hello", out.find("hello") + 1), std::string::npos) << "drawn once";
}

TEST_F(TerminalOnPty, ResumeTakesOverAgainAndDrawsWhole) {
  Result<std::unique_ptr<Terminal>> t = Terminal::open(slave_.get(), slave_.get());
  ASSERT_TRUE(t.ok());
  CellBuffer frame(20, 5);
  frame.put_text(0, 0, "once", {}, 20);
  ASSERT_TRUE((*t)->draw(frame).ok());
  ::tcsetattr(slave_.get(), TCSANOW, &original_);  // as a shell does while the job is stopped
  (*t)->resume();
  EXPECT_EQ(modes().c_lflag & ICANON, 0u);
  ASSERT_TRUE((*t)->draw(frame).ok());
  // Both frames end their updates alike, and the first may be read alone: wait for the second.
  const std::string out = read_until(
      [](const std::string& s) {
        return s.find("once", s.find("once") + 1) != std::string::npos &&
               s.ends_with("\x1b[?2026l");
      },
      "the frame drawn again");
  EXPECT_NE(out.find("once", out.find("once") + 1), std::string::npos) << "drawn again";
}

TEST_F(TerminalOnPty, ACrashGivesTheTerminalBackAndStillEndsTheProcess) {
  struct Case {
    const char* name;
    int signal;
    std::function<void()> crash;
  };
  const Case cases[] = {
      {"SIGSEGV", SIGSEGV, [] { ::raise(SIGSEGV); }},
      {"SIGBUS", SIGBUS, [] { ::raise(SIGBUS); }},
      {"SIGILL", SIGILL, [] { ::raise(SIGILL); }},
      {"SIGFPE", SIGFPE, [] { ::raise(SIGFPE); }},
      {"abort", SIGABRT, [] { std::abort(); }},
      {"SIGQUIT", SIGQUIT, [] { ::raise(SIGQUIT); }},
      {"SIGSYS", SIGSYS, [] { ::raise(SIGSYS); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output_.clear();
    const int status = in_child([&] {
      const rlimit no_core{0, 0};  // the children's core dumps would only fill the disk
      ::setrlimit(RLIMIT_CORE, &no_core);
      Result<std::unique_ptr<Terminal>> t = Terminal::open(slave_.get(), slave_.get());
      if (!t.ok()) ::_exit(3);
      CellBuffer frame(20, 5);
      frame.put_text(0, 0, "before", {}, 20);
      static_cast<void>((*t)->draw(frame));
      c.crash();
    });
    EXPECT_TRUE(ended_by(status, c.signal)) << "status " << status;
    EXPECT_TRUE(is_original(modes()));
    ScreenModel model(20, 5);
    model.feed(read_until_ends_with(kGiveBack));
    EXPECT_EQ(model.modes(), (std::set<int>{7, 25}));
    ::tcsetattr(slave_.get(), TCSANOW, &original_);
  }
}

TEST_F(TerminalOnPty, AFaultReportGivesTheTerminalBackFirst) {
  const int status = in_child([&] {
    Result<std::unique_ptr<Terminal>> t = Terminal::open(slave_.get(), slave_.get());
    if (!t.ok()) ::_exit(3);
    emergency_restore();
    ::_exit(101);  // as the fault report does, without destructors
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_TRUE(is_original(modes()));
  EXPECT_EQ(read_until_ends_with(kGiveBack), std::string(kTakeOver) + std::string(kGiveBack));
}

TEST_F(TerminalOnPty, SuspendGivesBackWhileStoppedAndTakesOverWhenContinued) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    Result<std::unique_ptr<Terminal>> t = Terminal::open(slave_.get(), slave_.get());
    if (!t.ok()) ::_exit(3);
    (*t)->suspend();
    CellBuffer frame(20, 5);
    frame.put_text(0, 0, "back", {}, 20);
    static_cast<void>((*t)->draw(frame));
    ::_exit((*t)->restore().ok() ? 0 : 4);
  }
  std::optional<int> stopped = platform::testing::wait_child(pid, "the child to stop", WUNTRACED);
  ASSERT_TRUE(stopped.has_value());
  ASSERT_TRUE(WIFSTOPPED(*stopped));
  EXPECT_TRUE(is_original(modes())) << "the shell gets its terminal back while stopped";
  EXPECT_EQ(read_until_ends_with(kGiveBack), std::string(kTakeOver) + std::string(kGiveBack));
  output_.clear();
  ::kill(pid, SIGCONT);
  std::optional<int> status = platform::testing::wait_child(pid, "the continued child to end");
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const std::string out = read_until_ends_with(kGiveBack);
  EXPECT_TRUE(out.starts_with(kTakeOver)) << ::testing::PrintToString(out);
  EXPECT_NE(out.find("back"), std::string::npos);
}

}  // namespace
}  // namespace vq::term
