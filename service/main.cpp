// parcelwick-service: the background service of one data directory (service.h).
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/async/exception_text.h"
#include "service/service.h"

int main() {
  // A client that goes away must not end the service, and neither must the end of the
  // terminal it was started from. Sockets write with MSG_NOSIGNAL as well.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);

  asio::io_context io;
  asio::thread_pool blocking;
  int code = 101;
  asio::co_spawn(
      io, vq::service::run_service(vq::service::service_options_from_environment(), blocking),
      [&](std::exception_ptr failure, int exit_code) {
        if (failure) {
          std::string line =
              "parcelwick-service: internal fault: " + vq::async::detail::exception_text(failure) +
              "\n";
          std::fwrite(line.data(), 1, line.size(), stderr);
        } else {
          code = exit_code;
        }
        io.stop();
      });
  io.run();
  // The engine's tasks that are still pending, and blocking work still running, are
  // abandoned: the state is saved and the lock released by then.
  std::fflush(nullptr);
  std::_Exit(code);
}
