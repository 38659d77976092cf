#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/term/terminal.h"
#include "cli/terminal_text.h"
#include "core/platform/files.h"

namespace vq::cli {
namespace {

void write_stream(std::FILE* stream, std::string_view name, std::string_view text) {
  bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  ok = std::fflush(stream) == 0 && ok;
  if (!ok) {
    internal_fault("could not write to " + std::string(name) + ": " + std::strerror(errno));
  }
}

// Back to the start of the line, then erase the whole line.
constexpr std::string_view kRedraw = "\r\x1b[2K";

}  // namespace

Console process_console() { return Console{stdout, stderr, ::isatty(STDERR_FILENO) == 1}; }

void write_out(const Console& console, std::string_view text) {
  write_stream(console.out, "standard output", text);
}

void write_err(const Console& console, std::string_view text) {
  write_stream(console.err, "standard error", text);
}

void write_progress(const Console& console, std::string_view text) {
  if (console.err_is_terminal) {
    write_err(console, std::string(kRedraw) + std::string(text));
  } else {
    write_err(console, std::string(text) + "\n");
  }
}

void write_final(const Console& console, std::string_view text) {
  std::string line = console.err_is_terminal ? std::string(kRedraw) : std::string();
  write_err(console, line + std::string(text) + "\n");
}

void write_below_progress(const Console& console, std::string_view text) {
  // Off a terminal every progress line already ended with its line break.
  std::string line = console.err_is_terminal ? "\n" : "";
  write_err(console, line + std::string(text) + "\n");
}

void write_notice(const Console& console, std::string_view text) {
  write_err(console, terminal_safe(text) + "\n");
}

void internal_fault(std::string_view what) {
  // The interactive screen's raw mode and alternate screen would hide the report and leave the
  // shell unusable.
  term::emergency_restore();
  std::string line = "vq: internal fault: " + std::string(what) + "\n";
  // Straight to the descriptor: the stdio streams may be what failed. Nothing is left to
  // report a failure of this write to.
  static_cast<void>(platform::write_all(STDERR_FILENO, line));
  ::_exit(kInternalFaultCode);
}

}  // namespace vq::cli
