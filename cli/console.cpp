#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/term/terminal.h"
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

}  // namespace

void write_out(const Console& console, std::string_view text) {
  write_stream(console.out, "standard output", text);
}

void write_err(const Console& console, std::string_view text) {
  write_stream(console.err, "standard error", text);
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
