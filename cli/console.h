// Console: the two streams the commands write to. What the user asked for (device rows,
// counts, usage on request, the version) goes to `out`; progress, outcomes, notices, the
// usage of a usage error and every error line go to `err`. Nothing checks whether a stream is
// a terminal.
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
};

// Writes `text` to the console's standard output, then flushes it.
void write_out(const Console& console, std::string_view text);
// Writes `text` to the console's standard error, then flushes it.
void write_err(const Console& console, std::string_view text);

// The exit code of an internal fault.
inline constexpr int kInternalFaultCode = 101;

// Gives the terminal back if the interactive screen holds it, writes "vq: internal fault:
// {what}" to standard error and ends the process with kInternalFaultCode at once: no
// destructors, no handlers, nothing else flushed.
[[noreturn]] void internal_fault(std::string_view what);

}  // namespace vq::cli

#endif  // VQ_CLI_CONSOLE_H_
