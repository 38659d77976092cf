// Bounded waits on other processes and on descriptors, for tests: each gives up after a
// limit, fails the test saying what it waited for, and never leaves a child running. For
// tests only.
#ifndef VQ_CORE_PLATFORM_TEST_CHILD_H_
#define VQ_CORE_PLATFORM_TEST_CHILD_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/platform/fd.h"

namespace vq::platform::testing {

// Long enough for any child of the tests to do its part on a loaded machine (under
// AddressSanitizer, with a whole test run four times over and a busy loop on every core, one
// took more than 10 s), short enough that a test that cannot go on fails well before the test
// runner's limit.
inline constexpr std::chrono::seconds kChildLimit{120};

// Waits until `fd` has something to read (or has hung up), for at most `limit`. False after
// failing the test with "gave up waiting for {what}".
inline bool wait_readable(int fd, std::string_view what,
                          std::chrono::milliseconds limit = kChildLimit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    ADD_FAILURE() << "gave up waiting for " << what << " after " << limit.count() << " ms";
    return false;
  }
}

// Waits for the child `pid` as waitpid with `options` does (its end; with WUNTRACED its stop
// as well), for at most `limit`. Returns the wait status. When nothing came, kills the child,
// reaps it, fails the test with "gave up waiting for {what}" and returns nothing.
inline std::optional<int> wait_child(pid_t pid, std::string_view what, int options = 0,
                                     std::chrono::milliseconds limit = kChildLimit) {
  // Through syscall(): glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
  platform::Fd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // The end of a child wakes the wait at once; a stop is noticed on the next look.
  constexpr std::chrono::milliseconds kStopLook{10};
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, options | WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) {
      ADD_FAILURE() << "cannot wait for " << what << ": " << std::strerror(errno);
      return std::nullopt;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if ((options & WUNTRACED) != 0 || !ended.valid()) left = std::min(left, kStopLook);
    pollfd p{ended.get(), POLLIN, 0};
    ::poll(&p, ended.valid() ? 1 : 0, static_cast<int>(left.count()));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);  // a killed child ends at once
  ADD_FAILURE() << "gave up waiting for " << what << " after " << limit.count() << " ms";
  return std::nullopt;
}

}  // namespace vq::platform::testing

#endif  // VQ_CORE_PLATFORM_TEST_CHILD_H_
