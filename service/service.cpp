#include "service/service.h"

#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/async/cancel_token.h"
#include "core/engine/engine.h"
#include "core/platform/dirs.h"
#include "ipc/service_socket.h"
#include "service/link_server.h"
#include "service/local_requests.h"
#include "service/service_socket_file.h"

namespace vq::service {
namespace {

void complain(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

asio::awaitable<Result<api::Reply>> answer_request(engine::Engine engine, async::CancelToken quit,
                                                   api::Request request) {
  if (std::optional<Result<api::Reply>> local = answer_locally(request, quit)) {
    co_return *std::move(local);
  }
  co_return co_await engine.handle(std::move(request));
}

}  // namespace

ServiceOptions service_options_from_environment() {
  return ServiceOptions{platform::default_data_dir(), engine::discovery_enabled()};
}

asio::awaitable<int> run_service(ServiceOptions options, asio::thread_pool& blocking) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  Result<engine::Engine> started =
      engine::Engine::start(executor, blocking, {options.data_dir, options.discovery});
  if (!started.ok()) {
    complain(started.status().kind() == ErrorKind::kAlreadyRunning
                 ? "Parcelwick is already running"
                 : "parcelwick-service: " + started.status().to_string());
    co_return 1;
  }
  engine::Engine engine = *std::move(started);

  // Only now that the lock is ours: a socket file found there is a dead service's (or that
  // of another data directory whose path text hashes alike, which is refused).
  Result<ServiceListener> listener =
      listen_service_socket(ipc::service_socket_path(options.data_dir));
  if (!listener.ok()) {
    complain("parcelwick-service: " + listener.status().to_string());
    co_await engine.shutdown();
    co_return 1;
  }
  asio::local::stream_protocol::acceptor acceptor(executor);
  asio::error_code assigned;
  acceptor.assign(asio::local::stream_protocol(), listener->fd.get(), assigned);
  if (assigned) {
    complain("parcelwick-service: " + assigned.message());
    remove_service_socket(*listener);
    co_await engine.shutdown();
    co_return 1;
  }
  listener->fd.release();  // the acceptor owns it now

  async::CancelToken quit;
  asio::signal_set signals(executor, SIGTERM, SIGINT);
  signals.async_wait([quit](const asio::error_code& error, int) {
    if (!error) quit.cancel();
  });
  std::shared_ptr<LinkServer> server =
      LinkServer::start(std::move(acceptor), engine.events(), [engine, quit](api::Request request) {
        return answer_request(engine, quit, std::move(request));
      });

  co_await quit.cancelled();
  signals.cancel();
  // Gone from the socket first, so no new client finds a service on its way out; the
  // clients still connected get the answers they wait for (quit's among them).
  remove_service_socket(*listener);
  co_await server->close();
  co_await engine.shutdown();
  co_return 0;
}

}  // namespace vq::service
