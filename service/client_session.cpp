/*
 * Serves one client connection. A reader coroutine takes a semaphore permit, reads a line and
 * hands it on, so each readable request runs as its own task. Answers, events and greeting lines
 * go into one queue, and a single writer coroutine sends them to the socket in order. The session
 * moves from open to finishing to stopped. Finish closes only the receive side so pending answers
 * still go out, while stop drops the queue, closes the socket and leaves the server.
 */
#include "service/client_session.h"

#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

#include "core/async/as_tuple.h"
#include "core/async/spawn.h"
#include "core/json/writer.h"
#include "core/storage/unicode.h"
#include "ipc/line_reader.h"
#include "ipc/server_msg.h"
#include "service/link_server.h"

namespace vq::service {
namespace {

using async::kAsTuple;

// The answer to a request whose handler failed by an exception, not by an error text.
constexpr std::string_view kHandlerFailed = "the Parcelwick service could not answer";

// Builds one JSON line ending in a line feed, tagged with the request id: a Reply on success,
// otherwise an Error carrying the status text.
ClientSession::Line answer_line(std::uint64_t id, Result<api::Reply> answer) {
  ipc::ServerMsg msg =
      answer.ok()
          ? ipc::ServerMsg{ipc::ServerMsg::Reply{id, *std::move(answer)}}
          : ipc::ServerMsg{ipc::ServerMsg::Error{id, std::string(answer.status().to_string())}};
  std::string line = json::to_text(msg);
  line += '\n';
  return std::make_shared<const std::string>(std::move(line));
}

}  // namespace

// The in_flight_ initializer reads server_ after it has been moved in, which works only because
// server_ is declared before in_flight_.
ClientSession::ClientSession(Socket socket, std::shared_ptr<LinkServer> server)
    : socket_(std::move(socket)),
      server_(std::move(server)),
      in_flight_(server_->limits_.max_requests_in_flight) {}

void ClientSession::start() {
  asio::any_io_executor executor = socket_.get_executor();
  async::spawn(executor, "client reader", read_requests(shared_from_this()));
  async::spawn(executor, "client writer", write_lines(shared_from_this()));
}

void ClientSession::push_event(Line line) {
  if (state_ == State::kStopped) return;
  // Only events are counted, since answers are bounded by permits. With a limit of 100 and 100
  // events unsent, the next push stops the session.
  if (queued_events_ >= server_->limits_.max_queued_events) {
    stop();  // too far behind: the client's view can no longer be kept whole
    return;
  }
  outgoing_.push_back(Outgoing{std::move(line), {}, true});
  ++queued_events_;
  wake_writer_.notify();
}

void ClientSession::finish() {
  if (state_ != State::kOpen) return;
  state_ = State::kFinishing;
  // Ends a read in progress with the end of the stream.
  asio::error_code ignored;
  socket_.shutdown(Socket::shutdown_receive, ignored);
  wake_writer_.notify();
}

void ClientSession::stop() {
  if (state_ == State::kStopped) return;
  // Holds a reference so the session outlives leave(), which may drop the server's last owner of
  // it.
  std::shared_ptr<ClientSession> self = shared_from_this();
  state_ = State::kStopped;
  outgoing_.clear();
  queued_events_ = 0;
  asio::error_code ignored;
  socket_.shutdown(Socket::shutdown_both, ignored);
  socket_.close(ignored);
  wake_writer_.notify();
  server_->leave(self);
}

asio::awaitable<void> ClientSession::read_requests(
    [[maybe_unused]] std::shared_ptr<ClientSession> self) {
  ipc::LineReader reader(socket_, server_->limits_.max_line);
  Status ended;
  while (state_ == State::kOpen) {
    // The permit is taken before reading, so once all permits are out the reader stops reading and
    // the client is throttled. A line that is blank, or unreadable without an id, destroys its
    // permit at once.
    async::AsyncSemaphore::Permit permit = co_await in_flight_.acquire();
    Result<std::string_view> line = co_await reader.read_line();
    if (!line.ok()) {
      ended = line.status();
      break;
    }
    take_line(*line, std::move(permit));
  }
  // The end of the client's stream still wants the answers of its requests; anything else
  // (a line too long or not UTF-8, a read error) ends the session now.
  if (ended.ok() || ended.kind() == ErrorKind::kUnexpectedEof) {
    // Does nothing if the server already began finishing or stopped the session.
    finish();
    wake_writer_.notify();  // this reader's permit is back
  } else {
    stop();
  }
}

void ClientSession::take_line(std::string_view line, async::AsyncSemaphore::Permit permit) {
  std::string_view text = storage::trim_white_space(line);
  if (text.empty()) return;
  std::variant<ipc::RequestLine, ipc::UnreadableRequest> request = ipc::read_request_line(text);
  if (auto* readable = std::get_if<ipc::RequestLine>(&request)) {
    async::spawn(socket_.get_executor(), "client request",
                 answer(shared_from_this(), std::move(*readable), std::move(permit)));
    return;
  }
  const ipc::UnreadableRequest& unreadable = std::get<ipc::UnreadableRequest>(request);
  // Without an id there is nothing to address an error to, so the line is dropped.
  if (unreadable.id) {
    send_answer(*unreadable.id,
                Status::error("unreadable request: " + unreadable.error.to_string()),
                std::move(permit));
  }
}

asio::awaitable<void> ClientSession::answer(std::shared_ptr<ClientSession> self,
                                            ipc::RequestLine line,
                                            async::AsyncSemaphore::Permit permit) {
  // The request kind is checked here because line.req is moved into the handler below.
  const bool starts_web_receive =
      std::holds_alternative<api::Request::WebReceiveStart>(line.req.value);
  const bool stops_web_receive =
      std::holds_alternative<api::Request::WebReceiveStop>(line.req.value);
  const bool hello = std::holds_alternative<api::Request::Hello>(line.req.value);
  std::optional<Result<api::Reply>> answer;
  try {
    // On an exception the permit must still reach the queue with an answer; otherwise the writer's
    // finishing check would never see every permit back.
    answer.emplace(co_await self->server_->handler_(std::move(line.req)));
  } catch (...) {
    // The client is told; spawn reports the failure itself.
    self->send_answer(line.id, Status::error(std::string(kHandlerFailed)), std::move(permit));
    throw;
  }
  // The hold starts only when the start succeeded, but a stop request clears it whatever its
  // outcome.
  if (answer->ok() && starts_web_receive) self->holds_web_receive_ = true;
  if (stops_web_receive) self->holds_web_receive_ = false;
  // The greeting is queued before the answer so the client sees the notices first.
  if (answer->ok() && hello) self->send_greeting();
  self->send_answer(line.id, *std::move(answer), std::move(permit));
}

void ClientSession::send_answer(std::uint64_t id, Result<api::Reply> answer,
                                async::AsyncSemaphore::Permit permit) {
  // A stopped session drops the answer; the permit is released when this returns.
  if (state_ == State::kStopped) return;
  outgoing_.push_back(Outgoing{answer_line(id, std::move(answer)), std::move(permit), false});
  wake_writer_.notify();
}

void ClientSession::send_greeting() {
  if (state_ == State::kStopped) return;
  // A handful of lines, once per hello: not counted among the unsent events.
  for (const Line& line : server_->greeting_) outgoing_.push_back(Outgoing{line, {}, false});
  wake_writer_.notify();
}

bool ClientSession::finished_writing() const {
  switch (state_) {
    case State::kOpen:
      return false;
    case State::kFinishing:
      // Every request answered and sent: no permit is out.
      return outgoing_.empty() && in_flight_.available() == server_->limits_.max_requests_in_flight;
    case State::kStopped:
      return true;
  }
  return true;
}

asio::awaitable<void> ClientSession::write_lines(
    [[maybe_unused]] std::shared_ptr<ClientSession> self) {
  while (!finished_writing()) {
    if (outgoing_.empty()) {
      co_await wake_writer_.wait();
      continue;
    }
    // The answer's permit is held until this iteration ends, after its write completes.
    Outgoing next = std::move(outgoing_.front());
    outgoing_.pop_front();
    // Decremented on dequeue, so the event limit counts lines the writer has not yet taken.
    if (next.event) --queued_events_;
    auto [error, written] = co_await asio::async_write(socket_, asio::buffer(*next.line), kAsTuple);
    if (error) break;
  }
  // Reached after a write error or a completed finish; stop ignores repeated calls.
  stop();
}

}  // namespace vq::service
