// ClientSession: one connected client of the LinkServer.
//
// The reader takes request lines and starts one task per request, which runs it through the
// server's handler and queues its answer (after the server's start notices, for a hello); the
// writer is the only one that writes to the socket, sending answers and events in the order
// they were queued. Lines that cannot be read are skipped, or answered with an error when
// they still carry a readable id; a line longer than the limit, or not UTF-8, ends the
// session.
//
// The session ends at once (stop) when its client is gone, sends what cannot be read, or falls
// too far behind; it ends gently (finish) when the client ends its stream or the server
// closes: reading stops, the requests in progress are answered, the queue is sent, then the
// connection is closed.
//
// Kept alive by its own tasks. Threads: the server's executor only.
#ifndef VQ_SERVICE_CLIENT_SESSION_H_
#define VQ_SERVICE_CLIENT_SESSION_H_

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/api/reply.h"
#include "core/api/request.h"
#include "core/async/notify.h"
#include "core/async/semaphore.h"
#include "core/base/result.h"
#include "ipc/request_line.h"

namespace vq::service {

class LinkServer;

class ClientSession : public std::enable_shared_from_this<ClientSession> {
 public:
  using Socket = asio::local::stream_protocol::socket;
  using Line = std::shared_ptr<const std::string>;  // one line with its line feed

  // REQUIRES: `socket` is connected to a client that passed the uid check.
  ClientSession(Socket socket, std::shared_ptr<LinkServer> server);
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Spawns the reader and the writer.
  void start();
  // Queues the event line `line`; with more unsent events than the limit allows, stops the
  // session instead.
  void push_event(Line line);
  // Ends the session gently (see the file comment). Does nothing once it is ending.
  void finish();
  // Ends the session at once: closes the socket, drops what is queued and leaves the server.
  // Safe to call more than once.
  void stop();
  // Whether this client started the browser upload server and has not stopped it since: the
  // server then belongs to this link and ends with it.
  bool holds_web_receive() const { return holds_web_receive_; }

 private:
  enum class State { kOpen, kFinishing, kStopped };

  // One queued line. An answer holds its request's permit until the line is written.
  struct Outgoing {
    Line line;
    async::AsyncSemaphore::Permit permit;
    bool event = false;
  };

  // Each task holds `self`, which keeps the session alive while the task runs.
  asio::awaitable<void> read_requests(std::shared_ptr<ClientSession> self);
  asio::awaitable<void> write_lines(std::shared_ptr<ClientSession> self);
  static asio::awaitable<void> answer(std::shared_ptr<ClientSession> self, ipc::RequestLine line,
                                      async::AsyncSemaphore::Permit permit);
  void take_line(std::string_view line, async::AsyncSemaphore::Permit permit);
  void send_answer(std::uint64_t id, Result<api::Reply> answer,
                   async::AsyncSemaphore::Permit permit);
  // Queues the server's start notices, which go just before the answer to a hello.
  void send_greeting();
  bool finished_writing() const;

  Socket socket_;
  const std::shared_ptr<LinkServer> server_;
  State state_ = State::kOpen;
  // Bounds the requests run or answered at once; declared before outgoing_, whose permits
  // go back to it when they are destroyed.
  async::AsyncSemaphore in_flight_;
  std::deque<Outgoing> outgoing_;
  std::size_t queued_events_ = 0;
  async::Notify wake_writer_;  // something was queued, or the session is ending
  bool holds_web_receive_ = false;
};

}  // namespace vq::service

#endif  // VQ_SERVICE_CLIENT_SESSION_H_
