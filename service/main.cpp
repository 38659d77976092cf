// parcelwick-service: the background service of one data directory (service.h).
//
//   parcelwick-service             runs the service
//   parcelwick-service --version   writes "parcelwick-service {version}" and ends
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "core/api/version.h"
#include "core/async/exception_text.h"
#include "core/platform/memory.h"
#include "service/service.h"
#include "service/update/install.h"

extern char** environ;

namespace {

void complain(const std::string& text) {
  std::string line = "parcelwick-service: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Runs `program` in this process's place, as a fresh service with the same environment.
// Returns only when that fails, with errno's text.
std::string run_in_place(const std::filesystem::path& program) {
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  ::execve(program.c_str(), argv, environ);
  return std::strerror(errno);
}

// After an update: the new service in this process's place; when it cannot run, the previous
// executables are put back and the previous service runs instead. Returns only when neither
// can run.
int restart_from(const std::filesystem::path& program) {
  std::string failed = run_in_place(program);
  complain("could not start the new version: " + failed + "; going back to the previous one");
  vq::Status restored = vq::update::restore_previous_executables(program.parent_path());
  if (!restored.ok()) {
    complain(restored.to_string());
    return 1;
  }
  complain("could not start the previous version either: " + run_in_place(program));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("parcelwick-service %.*s\n", static_cast<int>(vq::api::kVersion.size()),
                vq::api::kVersion.data());
    return 0;
  }
  if (argc > 1) {
    complain("unexpected argument " + std::string(argv[1]) + " (only --version is known)");
    return 2;
  }
  // A client that goes away must not end the service, and neither must the end of the
  // terminal it was started from. Sockets write with MSG_NOSIGNAL as well.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
  // A service stays small between transfers.
  vq::platform::return_large_blocks_when_freed();
  vq::platform::allocate_from_one_heap();

  asio::io_context io;
  asio::thread_pool blocking;
  vq::service::ServiceEnd end{101, std::nullopt};
  asio::co_spawn(
      io, vq::service::run_service(vq::service::service_options_from_environment(), blocking),
      [&](std::exception_ptr failure, vq::service::ServiceEnd ended) {
        if (failure) {
          complain("internal fault: " + vq::async::detail::exception_text(failure));
        } else {
          end = std::move(ended);
        }
        io.stop();
      });
  io.run();
  // The engine's tasks that are still pending, and blocking work still running, are
  // abandoned (by the exit, or by the new program replacing this one): the state is saved
  // and the lock released by then.
  std::fflush(nullptr);
  std::_Exit(end.restart_from ? restart_from(*end.restart_from) : end.code);
}
