// Backend: the client's one handle on the system, whichever way it runs. `Service` is the link
// to the background service of this data directory; `Standalone` is an engine started in this
// process because no service answered. Commands and the interactive screen use both alike:
// the snapshot to start from, requests with their replies, one channel of client events, and
// a shutdown at the end.
//
// Threads: the io_context's thread only.
#ifndef VQ_CLI_BACKEND_H_
#define VQ_CLI_BACKEND_H_

#include <asio/awaitable.hpp>
#include <memory>
#include <variant>

#include "cli/command_context.h"
#include "core/api/reply.h"
#include "core/api/request.h"
#include "core/api/snapshot.h"
#include "core/base/result.h"
#include "core/engine/engine.h"
#include "ipc/client_event.h"
#include "ipc/service_client.h"

namespace vq::cli {

struct OpenedBackend;

class Backend {
 public:
  // Connects to the service of the data directory (platform::default_data_dir) and, when none
  // answers and `allow_standalone` is set, starts the engine in this process instead
  // (engine::Engine, with discovery as VQ_NO_DISCOVERY says).
  // When another process holds the data directory's lock its service is asked for again,
  // tuning.service_attempts times, tuning.service_retry_pause apart. The notices of an engine
  // started here ("TCP port {} is busy; using {} instead.") go to standard error, a line each
  // (write_notice), and are the first items of the client event channel, as log events: a
  // service gives its own notices to a client that way.
  //
  // Fails with:
  // - "the Parcelwick service is not running (start it with `vq service start`)" when no
  //   service answers and `allow_standalone` is false (nothing is started);
  // - "Parcelwick is running but not answering" when the lock is held and no service answers;
  // - ipc::kTooManyClients when a service answers that it serves as many clients as it may;
  // - the engine's start error, text unchanged.
  // REQUIRES: `context` outlives the backend's use.
  static asio::awaitable<Result<OpenedBackend>> open(const CommandContext& context,
                                                     bool allow_standalone);

  // Sends `request` and waits for its reply, with no limit, retry or check of its own: the
  // service's or the engine's reply or error, unchanged.
  asio::awaitable<Result<api::Reply>> request(api::Request request) const;

  // Stops what open started: the whole engine stop for a standalone backend (bye to every
  // device, discovery withdrawn, state saved, lock released); nothing for the service link,
  // which ends with the process. Never fails. Make no request after it.
  asio::awaitable<void> shutdown() const;

  // True for an engine in this process.
  bool standalone() const { return std::holds_alternative<engine::Engine>(kind_); }

 private:
  using Kind = std::variant<ipc::ServiceClient, engine::Engine>;
  explicit Backend(Kind kind) : kind_(std::move(kind)) {}

  static OpenedBackend over_service(ipc::ServiceConnection connection);

  Kind kind_;
};

// What open gives: the state to start from, the client event channel and the backend.
struct OpenedBackend {
  api::Snapshot snapshot;
  ipc::ClientEventChannel::Receiver events;
  Backend backend;
};

}  // namespace vq::cli

#endif  // VQ_CLI_BACKEND_H_
