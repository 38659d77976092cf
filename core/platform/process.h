// Processes: this program's own executable, and starting others. posix_spawn throughout, so a
// large parent is never copied.
//
// Any thread may call these functions; run_captured blocks.
#ifndef VQ_CORE_PLATFORM_PROCESS_H_
#define VQ_CORE_PLATFORM_PROCESS_H_

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/result.h"

namespace vq::platform {

// The path of the running executable, links resolved (readlink of /proc/self/exe). Fails with
// the readlink error.
Result<std::filesystem::path> executable_path();

// Starts `program` with the arguments `args` (argv[1] on) in a session of its own, so the
// hangup of this process's terminal and its Ctrl+C never reach it, with standard input,
// output and error on /dev/null, and this process's environment and working folder. Returns
// the child's process id once it runs `program`; does not wait for it. Fails with "could not
// start {program}: {system's reason}".
Result<pid_t> spawn_detached(const std::filesystem::path& program,
                             const std::vector<std::string>& args);

// How a run_captured child ended: its exit code (128 + the signal when a signal ended it) and
// what it wrote to standard output.
struct CapturedRun {
  int code = -1;
  std::string out;
};

// Runs `program` with `args`, standard input and error on /dev/null, and waits for it to end.
// Keeps the first `max_output` bytes of its standard output (the rest is read and dropped).
// A child still running after `limit` is killed and the run fails with "{program} did not
// end within {n} s"; a child that cannot be started fails with "could not start {program}:
// {reason}".
Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args, std::size_t max_output,
                                 std::chrono::milliseconds limit);

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_PROCESS_H_
