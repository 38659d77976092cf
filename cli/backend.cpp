#include "cli/backend.h"

#include <string>
#include <utility>

#include "core/async/race.h"
#include "core/async/spawn.h"
#include "core/platform/dirs.h"
#include "ipc/server_msg.h"

namespace vq::cli {
namespace {

// Whether a service that runs refused this client: its words are the ones to show, since
// neither another try nor an engine of our own would get further.
bool refused(const Result<ipc::ServiceConnection>& service) {
  return !service.ok() && service.status().text() == ipc::kTooManyClients;
}

// Feeds the engine's events into the client event channel, in publishing order, until the
// engine's broadcast ends or the client lets go of its receiver. When events were lost to a
// lag, a fresh snapshot of `engine` takes their place, so the client's view stays whole.
asio::awaitable<void> forward_events(engine::Engine engine,
                                     async::Broadcast<api::Event>::Receiver events,
                                     ipc::ClientEventChannel::Sender client) {
  for (;;) {
    async::Broadcast<api::Event>::Received next = co_await events.recv();
    if (std::holds_alternative<async::Closed>(next)) co_return;
    ipc::ClientEvent item;
    if (api::Event* event = std::get_if<api::Event>(&next)) {
      item.value = std::move(*event);
    } else {
      item.value = ipc::Resynced{co_await engine.snapshot()};
    }
    if (!client.send(std::move(item))) co_return;
  }
}

}  // namespace

OpenedBackend Backend::over_service(ipc::ServiceConnection c) {
  return OpenedBackend{std::move(c.snapshot), std::move(c.events), Backend(std::move(c.client))};
}

asio::awaitable<Result<OpenedBackend>> Backend::open(const CommandContext& context,
                                                     bool allow_standalone) {
  const std::filesystem::path data_dir = platform::default_data_dir();
  Result<ipc::ServiceConnection> service = co_await ipc::connect_service(data_dir, api::Role::kCli);
  if (service.ok()) co_return over_service(std::move(*service));
  if (refused(service)) co_return service.status();
  if (!allow_standalone) {
    co_return Status::error(
        "the Parcelwick service is not running (start it with `vq service start`)");
  }

  asio::any_io_executor executor = co_await asio::this_coro::executor;
  Result<engine::Engine> started = engine::Engine::start(
      executor, context.blocking, {std::nullopt, engine::discovery_enabled()});
  if (!started.ok()) {
    if (started.status().kind() != ErrorKind::kAlreadyRunning) co_return started.status();
    // Another engine owns this data directory; it may be a service that is still starting.
    for (int attempt = 0; attempt < context.tuning.service_attempts; ++attempt) {
      co_await async::sleep_for(context.tuning.service_retry_pause);
      service = co_await ipc::connect_service(data_dir, api::Role::kCli);
      if (service.ok()) co_return over_service(std::move(*service));
      if (refused(service)) co_return service.status();
    }
    co_return Status::error("Parcelwick is running but not answering");
  }

  engine::Engine engine = *std::move(started);
  // The user of this engine is the user of this command, and no one else hears of its start.
  // The client gets them as well, first, as a service's client does: the screen shows them.
  auto [sender, receiver] = ipc::ClientEventChannel::create();
  for (const std::string& notice : engine.start_notices()) {
    write_notice(context.console, notice);
    sender.send(ipc::ClientEvent{api::Event{api::Event::Log{notice}}});
  }
  // Subscribed before the snapshot is built, so no event falls between the two.
  async::spawn(executor, "event forwarding",
               forward_events(engine, engine.events().subscribe(), std::move(sender)));
  api::Snapshot snapshot = co_await engine.snapshot();
  co_return OpenedBackend{std::move(snapshot), std::move(receiver), Backend(std::move(engine))};
}

asio::awaitable<Result<api::Reply>> Backend::request(api::Request request) const {
  if (const auto* client = std::get_if<ipc::ServiceClient>(&kind_)) {
    co_return co_await ipc::service_request(*client, std::move(request));
  }
  co_return co_await std::get<engine::Engine>(kind_).handle(std::move(request));
}

asio::awaitable<void> Backend::shutdown() const {
  if (const auto* standalone = std::get_if<engine::Engine>(&kind_)) co_await standalone->shutdown();
}

}  // namespace vq::cli
