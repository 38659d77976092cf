// Child processes for the tests that run the real programs: a run to its end with everything
// it wrote; free ports for their settings. For tests only.
#ifndef VQ_CLI_PROCESS_TEST_SUPPORT_H_
#define VQ_CLI_PROCESS_TEST_SUPPORT_H_

#include <string>
#include <vector>

#include "core/platform/fd.h"

namespace vq::cli::testing {

// How a child ended: its exit code (128 + the signal when a signal ended it) and what it
// wrote to each stream.
struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// Where a child's standard error goes.
enum class ErrTo {
  kPipe,      // a pipe, read into Ran::err
  kTerminal,  // a pseudo-terminal of its own in raw mode, read into Ran::err
};

// The longest a child of run_process may run: the longest waits of vq (10 s for a device)
// with room to spare on a loaded machine. Under AddressSanitizer, with a whole test run four
// times over and a busy loop on every core, children that did their part took more than 30 s.
inline constexpr int kRunLimitSeconds = 120;

// Runs `argv` (argv[0] is the program's path) with exactly the environment `env` ("NAME=value"
// items) and standard input from /dev/null; waits for it to end. With `stdout_file`, standard
// output goes to that file instead of Ran::out. A child still running after `limit_seconds` is
// killed, and the test fails saying so.
Ran run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const char* stdout_file = nullptr, ErrTo err_to = ErrTo::kPipe,
                int limit_seconds = kRunLimitSeconds);

// A TCP or UDP port free on every interface, kept from every other test that asks for one while
// this process lives, and outside the range the kernel picks ports from, so that nothing else
// takes it before the program given it binds it.
unsigned short free_tcp_port();
unsigned short free_udp_port();

// A TCP port held by a listener on every interface, as another program would hold it; the
// port is free again when the value dies.
struct HeldTcpPort {
  platform::Fd listener;
  unsigned short port = 0;
};
HeldTcpPort hold_tcp_port();

}  // namespace vq::cli::testing

#endif  // VQ_CLI_PROCESS_TEST_SUPPORT_H_
