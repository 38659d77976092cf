// run_command: the dispatch of vq. Runs exactly one command for the words and gives back the
// exit code, or an error that the program entry prints as "vq: {}" and turns into code 1.
//
// Exit codes: 0 the command reached its normal end; 1 a command that has already said why on
// standard error (a send that failed, a lost service); 2 a usage error, after the usage text
// on standard error.
#ifndef VQ_CLI_RUN_COMMAND_H_
#define VQ_CLI_RUN_COMMAND_H_

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <string>
#include <vector>

#include "cli/console.h"
#include "core/base/result.h"

namespace vq::cli {

// The usage-error exit code.
inline constexpr int kUsageCode = 2;

// Runs the command that `words` name, writing to `console`. An engine started in this process
// does its blocking work on `blocking`.
// REQUIRES: runs on a single-threaded io_context; `console` and `blocking` outlive the call,
// and `blocking` outlives the process's use of the runtime.
asio::awaitable<Result<int>> run_command(std::vector<std::string> words, const Console& console,
                                         asio::thread_pool& blocking);

}  // namespace vq::cli

#endif  // VQ_CLI_RUN_COMMAND_H_
