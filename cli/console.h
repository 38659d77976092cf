// Console: the two streams the commands write to. What the user asked for (device rows,
// counts, usage on request, the version) goes to `out`; progress, outcomes, notices, the
// usage of a usage error and every error line go to `err`.
//
// Progress is drawn for whoever reads `err`. On a terminal a progress line is redrawn in
// place: it starts with "\r\x1b[2K" (back to the start of the line, erase it) and ends
// without a line break, so the next line replaces it. Anywhere else (a pipe, a file, a log)
// nothing is redrawn: every line stands on its own and ends with a line break, and the
// commands write fewer of them.
//
// A write that fails is an internal fault: the process ends at once with exit code 101 (see
// internal_fault). Writes are not buffered beyond the call, so lines of the two streams reach
// the terminal in the order they were written.
//
// Threads: the runtime's thread, or any single thread.
#ifndef VQ_CLI_CONSOLE_H_
#define VQ_CLI_CONSOLE_H_

#include <cstdio>
#include <string_view>

namespace vq::cli {

struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool err_is_terminal = false;  // whether progress on `err` is redrawn in place
};

// The process's own standard output and standard error, the latter judged by isatty.
Console process_console();

// Writes `text` to the console's standard output, then flushes it.
void write_out(const Console& console, std::string_view text);
// Writes `text` to the console's standard error, then flushes it.
void write_err(const Console& console, std::string_view text);

// Writes the progress line `text` (no line break of its own) to standard error: on a terminal
// in place of the last progress line, elsewhere as a line of its own.
void write_progress(const Console& console, std::string_view text);
// Writes the line `text` (no line break of its own) to standard error in place of the last
// progress line on a terminal, as a line of its own elsewhere; the next output starts on a
// fresh line.
void write_final(const Console& console, std::string_view text);
// Writes the line `text` (no line break of its own) to standard error below the last
// progress line, which stays as it is.
void write_below_progress(const Console& console, std::string_view text);

// Writes the notice `text` of an engine, this process's own or the service's, to standard
// error as a line of its own, through terminal_safe: its reason may quote a file's text.
void write_notice(const Console& console, std::string_view text);

// The exit code of an internal fault.
inline constexpr int kInternalFaultCode = 101;

// Gives the terminal back if the interactive screen holds it, writes "vq: internal fault:
// {what}" to standard error and ends the process with kInternalFaultCode at once: no
// destructors, no handlers, nothing else flushed.
[[noreturn]] void internal_fault(std::string_view what);

}  // namespace vq::cli

#endif  // VQ_CLI_CONSOLE_H_
