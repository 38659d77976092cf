#include "ipc/service_client.h"

#include <asio/buffer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/async/as_tuple.h"
#include "core/async/spawn.h"
#include "core/storage/unicode.h"
#include "ipc/line_reader.h"
#include "ipc/server_msg.h"
#include "ipc/service_socket.h"

namespace vq::ipc {

using api::Reply;
using api::Request;

namespace {

using Socket = asio::local::stream_protocol::socket;
using RequestQueue = async::UnboundedChannel<RequestLine>;

using async::kAsTuple;

// Initial room of a request line; most requests fit.
constexpr std::size_t kRequestLineCapacity = 128;

asio::awaitable<Result<Reply>> fail_now(std::string_view text) {
  co_return Status::error(std::string(text));
}

asio::awaitable<Result<Reply>> await_reply(LinkState::ReplySlot::Receiver answer) {
  std::optional<Result<Reply>> reply = co_await answer.recv();
  if (!reply) co_return Status::error(std::string(kServiceWentAway));
  co_return *std::move(reply);
}

// Hands `answer` to the request `id`, if it still waits; an answer nobody waits for is
// dropped.
void complete(LinkState& link, std::uint64_t id, Result<Reply> answer) {
  auto slot = link.pending.find(id);
  if (slot == link.pending.end()) return;
  LinkState::ReplySlot::Sender sender = std::move(slot->second);
  link.pending.erase(slot);
  std::move(sender).send(std::move(answer));
}

// Routes one readable line. An item for a receiver that is gone is dropped; replies still
// complete their requests.
void route(ServerMsg msg, LinkState& link, const ClientEventChannel::Sender& events) {
  std::visit(
      [&](auto& form) {
        using Form = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<Form, ServerMsg::Reply>) {
          complete(link, form.id, std::move(form.ok));
        } else if constexpr (std::is_same_v<Form, ServerMsg::Error>) {
          complete(link, form.id, Status::error(std::move(form.err)));
        } else if constexpr (std::is_same_v<Form, ServerMsg::Event>) {
          events.send(ClientEvent{std::move(form.event)});
        } else if constexpr (std::is_same_v<Form, ServerMsg::Ui>) {
          events.send(ClientEvent{form.ui});
        } else {
          events.send(ClientEvent{std::move(form.update)});
        }
      },
      msg.value);
}

asio::awaitable<void> pipe_writer(std::shared_ptr<Socket> socket, std::shared_ptr<LinkState> link,
                                  RequestQueue::Receiver queue) {
  std::string line;
  while (std::optional<RequestLine> request = co_await queue.recv()) {
    line.clear();
    line.reserve(kRequestLineCapacity);
    write_request_line(*request, line);
    // The service would end the link at such a line; only this request fails.
    if (line.size() > kMaxRequestLine) {
      complete(*link, request->id, Status::error(std::string(kRequestTooLarge)));
      continue;
    }
    auto [error, written] = co_await asio::async_write(*socket, asio::buffer(line), kAsTuple);
    if (error) break;
  }
  // Closing the queue first makes every later request fail at once; requests still queued
  // are dropped unsent and their requesters wait for the reader.
  queue = RequestQueue::Receiver();
  asio::error_code ignored;
  socket->shutdown(Socket::shutdown_send, ignored);
}

asio::awaitable<void> pipe_reader(std::shared_ptr<Socket> socket, std::shared_ptr<LinkState> link,
                                  ClientEventChannel::Sender events, std::size_t max_line) {
  LineReader reader(*socket, max_line);
  for (;;) {
    Result<std::string_view> line = co_await reader.read_line();
    if (!line.ok()) break;
    std::string_view text = storage::trim_white_space(*line);
    if (text.empty()) continue;
    std::variant<ServerMsg, UnreadableLine> msg = read_server_msg(text);
    if (auto* readable = std::get_if<ServerMsg>(&msg)) {
      route(std::move(*readable), *link, events);
    } else if (std::optional<std::uint64_t> id = std::get<UnreadableLine>(msg).reply_to) {
      complete(*link, *id, Status::error(std::string(kUnreadableReply)));
    }
  }
  // Every waiting request fails before the channel's consumer can see Disconnected.
  link->reader_ended = true;
  link->pending.clear();
  events.send(ClientEvent{Disconnected{}});
}

// A connected socket to the service of `data_dir`, checked to run as this user.
Result<Socket> open_service_socket(const asio::any_io_executor& executor,
                                   const std::filesystem::path& data_dir) {
  VQ_TRY(check_socket_dir());
  VQ_ASSIGN_OR_RETURN(platform::Fd fd, connect_unix(service_socket_path(data_dir)));
  VQ_TRY(check_peer_uid(fd.get()));
  Socket socket(executor);
  asio::error_code error;
  socket.assign(asio::local::stream_protocol(), fd.get(), error);
  if (error) return Status::io(ErrorKind::kOs, error.message());
  fd.release();  // the socket owns it now
  return socket;
}

// The outcome of connecting, once the hello on `link` has been answered.
Result<ServiceConnection> judge_hello(Result<Reply> hello, ServiceLink link) {
  if (!hello.ok()) return hello.status();
  auto* snapshot = std::get_if<Reply::Snapshot>(&hello->value);
  if (snapshot == nullptr) return Status::error(std::string(kUnexpectedHelloReply));
  return ServiceConnection{std::move(snapshot->snapshot), std::move(link.client),
                           std::move(link.events)};
}

}  // namespace

asio::awaitable<Result<Reply>> service_request(const ServiceClient& client, Request request) {
  LinkState& link = *client.link;
  if (link.reader_ended) return fail_now(kServiceWentAway);
  std::uint64_t id = link.next_id++;
  // The slot exists before the request is queued, so no answer can come before it.
  auto [slot, answer] = LinkState::ReplySlot::create();
  link.pending.emplace(id, std::move(slot));
  if (!client.requests.send(RequestLine{id, std::move(request)})) {
    link.pending.erase(id);
    return fail_now(kServiceNotRunning);
  }
  return await_reply(std::move(answer));
}

ServiceLink start_link(Socket socket, std::size_t max_line) {
  asio::any_io_executor executor = socket.get_executor();
  auto shared = std::make_shared<Socket>(std::move(socket));
  auto [requests, queue] = RequestQueue::create();
  auto link = std::make_shared<LinkState>();
  auto [events, receiver] = ClientEventChannel::create();
  async::spawn(executor, "service link writer", pipe_writer(shared, link, std::move(queue)));
  async::spawn(executor, "service link reader",
               pipe_reader(shared, link, std::move(events), max_line));
  return ServiceLink{ServiceClient{std::move(requests), std::move(link)}, std::move(receiver)};
}

asio::awaitable<Result<ServiceConnection>> connect_service(std::filesystem::path data_dir,
                                                           api::Role role) {
  asio::any_io_executor executor = co_await asio::this_coro::executor;
  Result<Socket> socket = open_service_socket(executor, data_dir);
  if (!socket.ok()) co_return socket.status().wrap(std::string(kServiceNotRunning));
  ServiceLink link = start_link(std::move(*socket));
  Result<Reply> hello = co_await service_request(link.client, Request{Request::Hello{role}});
  co_return judge_hello(std::move(hello), std::move(link));
}

}  // namespace vq::ipc
