// The vq program: command words in, one dispatch on one single-threaded runtime, exit code
// out.
//
// The process ends as soon as the dispatch completes, without tearing the runtime down: an
// engine's tasks, the link's tasks and blocking work still running are abandoned. Commands
// therefore stop what they started before they return.
#include <signal.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/console.h"
#include "cli/run_command.h"
#include "cli/terminal_text.h"
#include "core/base/result.h"
#include "core/platform/utf8.h"

namespace {

// Threads for blocking file work; nothing relies on the number.
constexpr std::size_t kBlockingThreads = 4;

// How the dispatch ended: its result, or the text of what escaped it.
struct Outcome {
  bool done = false;
  std::optional<vq::Result<int>> result;
  std::string fault;
};

asio::awaitable<void> run_to_outcome(std::vector<std::string> words,
                                     const vq::cli::Console& console, asio::thread_pool& blocking,
                                     Outcome& outcome) {
  try {
    outcome.result.emplace(co_await vq::cli::run_command(std::move(words), console, blocking));
  } catch (const std::exception& e) {
    outcome.fault = e.what();
  } catch (...) {
    outcome.fault = "unknown exception";
  }
  outcome.done = true;
}

// Writes "vq: {error with its causes}" to standard error.
void print_error(const vq::cli::Console& console, const vq::Status& error) {
  vq::cli::write_err(console, "vq: " + vq::cli::terminal_safe(error.to_string()) + "\n");
}

[[noreturn]] void exit_now(int code) {
  if (std::fflush(stdout) != 0) vq::cli::internal_fault("could not write to standard output");
  ::_exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // Every argument, the program's name included, must be text: anything else is a fault of
  // the caller's making that vq cannot name, so it ends here without a word.
  std::vector<std::string> words;
  for (int i = 0; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!vq::platform::is_valid_utf8(arg)) ::_exit(vq::cli::kInternalFaultCode);
    if (i > 0) words.emplace_back(arg);
  }
  // A reader that went away must fail the write, not kill the process.
  ::signal(SIGPIPE, SIG_IGN);

  const vq::cli::Console console = vq::cli::process_console();
  std::optional<asio::io_context> io;
  std::optional<asio::thread_pool> blocking;
  try {
    io.emplace(1);
    blocking.emplace(kBlockingThreads);
  } catch (const std::exception& e) {
    vq::cli::internal_fault(std::string("could not build the asynchronous runtime: ") + e.what());
  }

  Outcome outcome;
  asio::co_spawn(*io, run_to_outcome(std::move(words), console, *blocking, outcome),
                 asio::detached);
  while (!outcome.done) {
    if (io->run_one() == 0) vq::cli::internal_fault("the dispatch stopped without an outcome");
  }

  if (!outcome.result) vq::cli::internal_fault(outcome.fault);
  if (!outcome.result->ok()) {
    print_error(console, outcome.result->status());
    exit_now(1);
  }
  exit_now(**outcome.result);
}
