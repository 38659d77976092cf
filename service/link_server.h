// LinkServer: the service's end of the link, serving every connected client.
//
// Each client has one connection, served by a ClientSession (client_session.h):
//
//   client -> service   {"id":7,"req":{"type":"connect_link"}}      one request per line
//   service -> client   {"id":7,"ok":{"type":"link","link":"…"}}     the answer to request 7
//                       {"id":7,"err":"…"}                          or its failure
//                       {"event":{"type":"log","message":"…"}}      every engine event
//
// The notices of the engine's start were published before any client could hear them: each
// client gets them as log events just before the answer to its hello, so that it holds them
// once it is connected.
//
// A client's requests run concurrently and are answered as they complete; every engine event
// goes to every client in publication order. The engine never waits for a client: a client's
// unsent events are bounded, and a client that falls further behind is disconnected. Only
// clients running as this user are served (SO_PEERCRED); others are disconnected at once.
// Each client costs at most its limits (LinkLimits), and clients beyond max_clients are
// refused: a client's first request, its hello (numbered 1), is answered with the error
// ipc::kTooManyClients, and the connection is closed.
//
// The browser upload server belongs to the links that started it: when the last client that
// asked for web_receive_start (and not for web_receive_stop since) goes, however it went, the
// server gets web_receive_stop with its uploads canceled.
//
// The server lives while its accept loop, its event forwarding or a session runs.
//
// Threads: the executor's thread only.
#ifndef VQ_SERVICE_LINK_SERVER_H_
#define VQ_SERVICE_LINK_SERVER_H_

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/api/event.h"
#include "core/api/reply.h"
#include "core/api/request.h"
#include "core/api/update.h"
#include "core/async/broadcast.h"
#include "core/async/notify.h"
#include "core/base/result.h"
#include "ipc/line_reader.h"
#include "ipc/request_line.h"

namespace vq::service {

class ClientSession;

// Runs one request of a client. The coroutine it returns must not refer to the handler object
// itself (return the result of a named coroutine function taking its arguments by value, not a
// lambda coroutine with captures): requests may outlive the server.
using RequestHandler = std::function<asio::awaitable<Result<api::Reply>>(api::Request)>;

// The bounds that keep one client from costing the service without limit.
struct LinkLimits {
  // Unsent events a client may have before it is disconnected: as many as the engine's own
  // broadcast keeps for a slow receiver.
  std::size_t max_queued_events = 1024;
  // Requests of one client being run or whose answers wait to be sent; the client's next
  // line is read only when one of them is done.
  std::size_t max_requests_in_flight = 64;
  // The longest line taken from a client, with its line feed.
  std::size_t max_line = ipc::kMaxRequestLine;
  // Clients served at once. One more is answered ipc::kTooManyClients and disconnected.
  std::size_t max_clients = 64;
  // How long a failed accept (no descriptors left, ...) waits before the next.
  std::chrono::milliseconds accept_retry_delay{100};
  // How long close() lets clients finish: answer what they asked and take what is queued.
  std::chrono::milliseconds close_wait{2000};
};

class LinkServer : public std::enable_shared_from_this<LinkServer> {
 public:
  // Starts serving clients on `acceptor` (listening) with `handler` running their requests,
  // and sends them every event published on `events` from now on, each client the log events
  // of `start_notices` before the answer to its hello. The tasks run once the caller next
  // waits.
  static std::shared_ptr<LinkServer> start(asio::local::stream_protocol::acceptor acceptor,
                                           async::Broadcast<api::Event>& events,
                                           RequestHandler handler,
                                           const std::vector<std::string>& start_notices = {},
                                           LinkLimits limits = {});

  // Stops accepting. Every client's requests in progress are still answered and its queued
  // lines sent before it is disconnected; a client not done within the limits' close_wait is
  // disconnected then. Completes once every client is gone. Events go on reaching clients
  // until then.
  asio::awaitable<void> close();

  // Sends `status` to every client connected now, as an update line, after what is queued
  // for each.
  void publish_update(const api::UpdateStatus& status);

  // The clients connected now.
  std::size_t client_count() const { return sessions_.size(); }

  // Made by start only; public for std::make_shared.
  LinkServer(asio::local::stream_protocol::acceptor acceptor, RequestHandler handler,
             const std::vector<std::string>& start_notices, LinkLimits limits);
  LinkServer(const LinkServer&) = delete;
  LinkServer& operator=(const LinkServer&) = delete;

 private:
  friend class ClientSession;

  // Each task holds `self`, which keeps the server alive while the task runs.
  asio::awaitable<void> accept_clients(std::shared_ptr<LinkServer> self);
  asio::awaitable<void> forward_events(std::shared_ptr<LinkServer> self,
                                       async::Broadcast<api::Event>::Receiver events);
  asio::awaitable<void> until_no_clients();
  // Queues `line` for every client; each counts it among its unsent events.
  void push_to_all(const std::shared_ptr<const std::string>& line);
  // Called by a session as it stops.
  void leave(const std::shared_ptr<ClientSession>& session);

  asio::local::stream_protocol::acceptor acceptor_;
  const RequestHandler handler_;
  const LinkLimits limits_;
  // The log lines of the start notices, sent before every answer to a hello.
  std::vector<std::shared_ptr<const std::string>> greeting_;
  std::set<std::shared_ptr<ClientSession>> sessions_;
  async::Notify no_clients_;  // signalled when the last session leaves
};

}  // namespace vq::service

#endif  // VQ_SERVICE_LINK_SERVER_H_
