#include "service/link_server.h"

#include <fcntl.h>

#include <algorithm>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/async/as_tuple.h"
#include "core/async/race.h"
#include "core/async/spawn.h"
#include "core/json/writer.h"
#include "ipc/server_msg.h"
#include "ipc/service_socket.h"
#include "service/client_session.h"

namespace vq::service {
namespace {

using async::kAsTuple;

ClientSession::Line server_line(const ipc::ServerMsg& msg) {
  std::string line = json::to_text(msg);
  line += '\n';
  return std::make_shared<const std::string>(std::move(line));
}

// Answers the hello of a client beyond the limit, which a link numbers 1, with the refusal,
// and closes the connection.
asio::awaitable<void> refuse_client(asio::local::stream_protocol::socket socket) {
  ClientSession::Line refusal =
      server_line(ipc::ServerMsg{ipc::ServerMsg::Error{1, std::string(ipc::kTooManyClients)}});
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(*refusal), kAsTuple);
  static_cast<void>(error);  // closed either way
  static_cast<void>(written);
}

// Runs `request` through the handler; its answer goes to nobody.
asio::awaitable<void> stop_web_receive(RequestHandler handler, api::Request request) {
  Result<api::Reply> ignored = co_await handler(std::move(request));
  static_cast<void>(ignored);
}

}  // namespace

std::shared_ptr<LinkServer> LinkServer::start(asio::local::stream_protocol::acceptor acceptor,
                                              async::Broadcast<api::Event>& events,
                                              RequestHandler handler,
                                              const std::vector<std::string>& start_notices,
                                              LinkLimits limits) {
  auto server =
      std::make_shared<LinkServer>(std::move(acceptor), std::move(handler), start_notices, limits);
  asio::any_io_executor executor = server->acceptor_.get_executor();
  async::spawn(executor, "client accept loop", server->accept_clients(server));
  async::spawn(executor, "client event forwarding",
               server->forward_events(server, events.subscribe()));
  return server;
}

LinkServer::LinkServer(asio::local::stream_protocol::acceptor acceptor, RequestHandler handler,
                       const std::vector<std::string>& start_notices, LinkLimits limits)
    : acceptor_(std::move(acceptor)), handler_(std::move(handler)), limits_(limits) {
  for (const std::string& notice : start_notices) {
    greeting_.push_back(
        server_line(ipc::ServerMsg{ipc::ServerMsg::Event{{api::Event::Log{notice}}}}));
  }
}

asio::awaitable<void> LinkServer::accept_clients(std::shared_ptr<LinkServer> self) {
  while (acceptor_.is_open()) {
    auto [error, socket] = co_await acceptor_.async_accept(kAsTuple);
    if (error == asio::error::operation_aborted || !acceptor_.is_open()) break;
    if (error) {
      co_await async::sleep_for(limits_.accept_retry_delay);
      continue;
    }
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);  // Asio's accept does not set it
    if (!ipc::check_peer_uid(socket.native_handle()).ok()) continue;  // closed unanswered
    if (sessions_.size() >= limits_.max_clients) {
      async::spawn(acceptor_.get_executor(), "client refusal", refuse_client(std::move(socket)));
      continue;
    }
    auto session = std::make_shared<ClientSession>(std::move(socket), self);
    sessions_.insert(session);
    session->start();
  }
}

asio::awaitable<void> LinkServer::forward_events([[maybe_unused]] std::shared_ptr<LinkServer> self,
                                                 async::Broadcast<api::Event>::Receiver events) {
  for (;;) {
    async::Broadcast<api::Event>::Received next = co_await events.recv();
    if (std::holds_alternative<async::Closed>(next)) break;
    // Lagged: this task fell behind the engine as a whole, which only a burst without a
    // single wait can cause; what was missed is gone for every client alike.
    auto* event = std::get_if<api::Event>(&next);
    if (event == nullptr) continue;
    push_to_all(server_line(ipc::ServerMsg{ipc::ServerMsg::Event{std::move(*event)}}));
  }
}

void LinkServer::publish_update(const api::UpdateStatus& status) {
  push_to_all(server_line(ipc::ServerMsg{ipc::ServerMsg::Update{status}}));
}

void LinkServer::push_to_all(const ClientSession::Line& line) {
  // A session that falls behind stops and leaves the set: walk a copy.
  std::vector<std::shared_ptr<ClientSession>> clients(sessions_.begin(), sessions_.end());
  for (const std::shared_ptr<ClientSession>& client : clients) client->push_event(line);
}

asio::awaitable<void> LinkServer::close() {
  std::shared_ptr<LinkServer> self = shared_from_this();
  asio::error_code ignored;
  acceptor_.close(ignored);
  std::vector<std::shared_ptr<ClientSession>> clients(sessions_.begin(), sessions_.end());
  for (const std::shared_ptr<ClientSession>& client : clients) client->finish();
  if (co_await async::with_timeout(limits_.close_wait, until_no_clients())) co_return;
  clients.assign(sessions_.begin(), sessions_.end());
  for (const std::shared_ptr<ClientSession>& client : clients) client->stop();
}

asio::awaitable<void> LinkServer::until_no_clients() {
  while (!sessions_.empty()) co_await no_clients_.wait();
}

void LinkServer::leave(const std::shared_ptr<ClientSession>& session) {
  sessions_.erase(session);
  if (session->holds_web_receive() &&
      std::none_of(sessions_.begin(), sessions_.end(),
                   [](const auto& other) { return other->holds_web_receive(); })) {
    // Nobody is left to see the uploads or to stop the server: a vq receive that was killed,
    // or whose terminal closed, must not leave the port open.
    async::spawn(acceptor_.get_executor(), "web receive stop",
                 stop_web_receive(handler_, api::Request{api::Request::WebReceiveStop{true}}));
  }
  if (sessions_.empty()) no_clients_.notify();
}

}  // namespace vq::service
