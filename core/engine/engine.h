// Engine: the engine as the programs of this computer run it, vq when no service answers and
// parcelwick-service. Both start it the same way (the options and the parts above the node
// that this build carries), so a device cannot tell which of them it talks to, and both run
// a client's requests through the same dispatcher (handle_request.h).
//
//   Result<Engine> engine = Engine::start(executor, blocking, {data_dir, discovery_enabled()});
//   auto events = engine->events().subscribe();      // before the snapshot: nothing falls between
//   api::Snapshot state = co_await engine->snapshot();
//   Result<api::Reply> reply = co_await engine->handle(request);
//   co_await engine->shutdown();
//
// An Engine is a handle: copies share one running engine, which lives on while any copy or
// any of its tasks holds it. Threads: the executor's thread only; discovery_enabled() and
// program_options() may be called from any.
#ifndef VQ_CORE_ENGINE_ENGINE_H_
#define VQ_CORE_ENGINE_ENGINE_H_

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api/event.h"
#include "core/api/reply.h"
#include "core/api/request.h"
#include "core/api/snapshot.h"
#include "core/async/broadcast.h"
#include "core/base/result.h"

namespace vq::node {
struct NodeOptions;
}  // namespace vq::node

namespace vq::engine {

class Wings;

// Whether the engine runs the beacon, beacon broadcasts and mDNS: yes unless VQ_NO_DISCOVERY
// holds a value other than "" and "0". The value is compared exactly, without trimming or
// case folding.
bool discovery_enabled();

// The options of an engine of this computer: operating system "linux", a computer, listening,
// locked and persisting, with the three discovery switches set to `discovery`. `data_dir`
// absent: the default data directory.
node::NodeOptions program_options(std::optional<std::filesystem::path> data_dir, bool discovery);

// What a program starts its engine with.
struct EngineOptions {
  std::optional<std::filesystem::path> data_dir;  // absent: platform::default_data_dir()
  bool discovery = true;                          // as discovery_enabled() says, usually
};

class Engine {
 public:
  // Starts the engine on `options.data_dir` with program_options: takes the data directory's
  // lock, listens, composes the wings around the node (wings.h) with discovery, and starts
  // its tasks, which begin once the caller next waits. Fails as node::Node::start does: kind
  // kAlreadyRunning "Parcelwick is already running" when another engine holds the lock, else the
  // error of the data directory, the identity, the settings or the listener. REQUIRES: called on
  // `executor`'s thread; `blocking` outlives every task of the engine, and is joined before the
  // executor's io_context is destroyed.
  static Result<Engine> start(asio::any_io_executor executor, asio::thread_pool& blocking,
                              EngineOptions options);

  // Runs one client request: its reply, or the one text the client shows (handle_request.h).
  // Any number may run at once.
  asio::awaitable<Result<api::Reply>> handle(api::Request request) const;

  // Every event the engine publishes, from the moment a receiver subscribes. Lives as long
  // as the engine.
  async::Broadcast<api::Event>& events() const;

  // The whole state a client starts from, as the reply to hello gives it.
  asio::awaitable<api::Snapshot> snapshot() const;

  // The notices the engine published while it started, in order, before anyone could
  // subscribe to its events: "TCP port {} is busy; using {} instead." when the configured
  // port was taken. The program that started the engine shows them to its user.
  const std::vector<std::string>& start_notices() const { return start_notices_; }

  // Brings the engine to rest: bye to every device, discovery withdrawn, state saved, lock
  // released. Never fails. Make no request after it.
  asio::awaitable<void> shutdown() const;

 private:
  Engine(std::shared_ptr<Wings> wings, std::vector<std::string> start_notices)
      : wings_(std::move(wings)), start_notices_(std::move(start_notices)) {}

  std::shared_ptr<Wings> wings_;
  std::vector<std::string> start_notices_;
};

}  // namespace vq::engine

#endif  // VQ_CORE_ENGINE_ENGINE_H_
