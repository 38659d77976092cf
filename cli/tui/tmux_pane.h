// TmuxPane: a program run in a tmux pane for end-to-end tests of the interactive screen: keys
// and pastes in, the screen (with or without its styles) out, resizes, signals, and the
// terminal's state once the program has ended. For tests only.
//
// Each pane has a tmux server of its own (a socket name made of the process id and a counter,
// in the pane's folder), killed when the value dies, so tests may run side by side. The program
// runs from a small shell script that records the terminal's input modes (stty -g) before and after
// it, waits for the test to say go (once everything it writes is being recorded), and keeps the
// pane alive after the program ends so its modes can be read.
//
// Every wait polls the pane for what it waits for and fails the test after a minute,
// saying what it waited for and showing the screen.
#ifndef VQ_CLI_TUI_TMUX_PANE_H_
#define VQ_CLI_TUI_TMUX_PANE_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vq::tui::testing {

class TmuxPane {
 public:
  // Starts `program` with `args` in a `width` x `height` pane, with exactly the environment
  // `env`; `dir` holds the pane's files and must outlive the pane.
  TmuxPane(const std::filesystem::path& dir, const std::vector<std::string>& env,
           const std::string& program, const std::vector<std::string>& args, int width, int height);
  ~TmuxPane();
  TmuxPane(const TmuxPane&) = delete;
  TmuxPane& operator=(const TmuxPane&) = delete;

  // Sends keys by tmux's names ("Enter", "C-c", "Up", "PageUp", "Escape").
  void keys(const std::vector<std::string>& names);
  // Types `text` as it is.
  void type(const std::string& text);
  // Pastes `text` as a terminal does, bracketed when the program asked for it.
  void paste(const std::string& text);
  // Makes the window `width` x `height`.
  void resize(int width, int height);

  // The screen's rows, each line cut of trailing blanks; with `styles`, with the escape
  // sequences of their colours and attributes.
  std::string screen(bool styles = false);
  // A tmux format of the pane, such as "#{alternate_on}".
  std::string format(const std::string& f);

  // Waits until the screen holds `text`. Returns whether it did.
  bool wait_for(const std::string& text);
  // Waits until the screen no longer holds `text`.
  bool wait_gone(const std::string& text);
  // Waits until the program has drawn `text`, however briefly it stayed there: what it wrote
  // so far is replayed frame by frame in pyte. For what goes by itself, such as a status
  // message, where a look at the screen could come too late.
  bool wait_drawn(const std::string& text);
  // Waits until `ready` holds for the screen; `what` names it in the failure.
  bool wait_until(const std::function<bool(const std::string&)>& ready, const std::string& what,
                  bool styles = false);

  // The program's process id, once it runs.
  pid_t program_pid();
  // Waits for the program to end: its exit code, or 128 + the signal that ended it; nothing
  // when it did not end in time.
  std::optional<int> wait_exit();
  // Whether the terminal is as the program found it: the same input modes, the main screen,
  // autowrap, a visible cursor and no mouse or keypad modes (tmux's own flags), and every
  // private mode the program set reset again (its whole output replayed in pyte).
  ::testing::AssertionResult terminal_restored();

 private:
  // Runs tmux with `args` on the pane's server; its standard output.
  std::string run(const std::vector<std::string>& args) const;

  std::filesystem::path dir_;
  std::vector<std::string> env_;
  std::string socket_;
  int width_;
  int height_;
};

}  // namespace vq::tui::testing

#endif  // VQ_CLI_TUI_TMUX_PANE_H_
