#include "service/service.h"

#include <asio/signal_set.hpp>
#include <asio/this_coro.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/api/version.h"
#include "core/async/cancel_token.h"
#include "core/engine/engine.h"
#include "core/platform/dirs.h"
#include "core/platform/process.h"
#include "ipc/service_socket.h"
#include "service/link_server.h"
#include "service/local_requests.h"
#include "service/service_socket_file.h"
#include "service/update/package.h"
#include "service/updater.h"

namespace vq::service {
namespace {

void complain(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

asio::awaitable<Result<api::Reply>> answer_request(engine::Engine engine,
                                                   std::shared_ptr<Updater> updater,
                                                   async::CancelToken quit, api::Request request) {
  if (std::optional<Result<api::Reply>> local = answer_locally(request, quit, *updater)) {
    co_return *std::move(local);
  }
  Result<api::Reply> reply = co_await engine.handle(std::move(request));
  // The engine knows nothing of updates; the snapshot a client starts from carries ours.
  if (reply.ok()) {
    if (auto* snapshot = std::get_if<api::Reply::Snapshot>(&reply->value)) {
      snapshot->snapshot.update = updater->status();
    }
  }
  co_return reply;
}

std::filesystem::path folder_of_this_program() {
  Result<std::filesystem::path> self = platform::executable_path();
  return self.ok() ? self->parent_path() : std::filesystem::path();
}

}  // namespace

ServiceOptions service_options_from_environment() {
  return ServiceOptions{platform::default_data_dir(), engine::discovery_enabled(),
                        folder_of_this_program()};
}

asio::awaitable<ServiceEnd> run_service(ServiceOptions options, asio::thread_pool& blocking) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  Result<engine::Engine> started =
      engine::Engine::start(executor, blocking, {options.data_dir, options.discovery});
  if (!started.ok()) {
    complain(started.status().kind() == ErrorKind::kAlreadyRunning
                 ? "Parcelwick is already running"
                 : "parcelwick-service: " + started.status().to_string());
    co_return ServiceEnd{1, std::nullopt};
  }
  engine::Engine engine = *std::move(started);
  // For a service run in a terminal, or one whose errors go to a log; every client gets them
  // too (LinkServer), since a service started by vq writes to nothing.
  for (const std::string& notice : engine.start_notices()) {
    complain("parcelwick-service: " + notice);
  }

  // Only now that the lock is ours: a socket file found there is a dead service's (or that
  // of another data directory whose path text hashes alike, which is refused).
  Result<ServiceListener> listener =
      listen_service_socket(ipc::service_socket_path(options.data_dir));
  if (!listener.ok()) {
    complain("parcelwick-service: " + listener.status().to_string());
    co_await engine.shutdown();
    co_return ServiceEnd{1, std::nullopt};
  }
  asio::local::stream_protocol::acceptor acceptor(executor);
  asio::error_code assigned;
  acceptor.assign(asio::local::stream_protocol(), listener->fd.get(), assigned);
  if (assigned) {
    complain("parcelwick-service: " + assigned.message());
    remove_service_socket(*listener);
    co_await engine.shutdown();
    co_return ServiceEnd{1, std::nullopt};
  }
  listener->fd.release();  // the acceptor owns it now

  async::CancelToken quit;
  asio::signal_set signals(executor, SIGTERM, SIGINT);
  signals.async_wait([quit](const asio::error_code& error, int) {
    if (!error) quit.cancel();
  });
  // Set once an update is in place; the link server exists by the time the updater can
  // publish or restart (only in answer to a client's request).
  auto restart = std::make_shared<bool>(false);
  auto server_slot = std::make_shared<std::weak_ptr<LinkServer>>();
  std::shared_ptr<Updater> updater = Updater::create(
      executor, blocking,
      Updater::Options{options.data_dir, options.install_dir, std::string(api::kVersion), {}},
      [server_slot](const api::UpdateStatus& status) {
        if (std::shared_ptr<LinkServer> server = server_slot->lock())
          server->publish_update(status);
      },
      [restart, quit] {
        *restart = true;
        quit.cancel();
      });
  std::shared_ptr<LinkServer> server = LinkServer::start(
      std::move(acceptor), engine.events(),
      [engine, updater, quit](api::Request request) {
        return answer_request(engine, updater, quit, std::move(request));
      },
      engine.start_notices());
  *server_slot = server;

  co_await quit.cancelled();
  signals.cancel();
  updater->stop();
  // Gone from the socket first, so no new client finds a service on its way out; the
  // clients still connected get the answers they wait for (quit's among them).
  remove_service_socket(*listener);
  co_await server->close();
  co_await engine.shutdown();
  if (*restart) co_return ServiceEnd{0, options.install_dir / update::kServiceExe};
  co_return ServiceEnd{};
}

}  // namespace vq::service
