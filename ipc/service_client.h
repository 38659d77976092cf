// The client end of the service link: one ServiceClient handle and two tasks over the socket.
//
//   Result<ServiceConnection> c = co_await connect_service(data_dir, api::Role::kCli);
//   Result<api::Reply> r = co_await service_request(c->client, {api::Request::ConnectLink{}});
//   std::optional<ClientEvent> e = co_await c->events.recv();   // ..., Disconnected, nullopt
//
// pipe_writer writes each queued request as one line, {"id":N,"req":{...}} and a line feed,
// in queue order. pipe_reader reads the service's lines (ServerMsg, see server_msg.h): a reply
// or an error completes the request with its id, everything else goes into the client event
// channel. When the reader ends (end of stream, a read error, a line that is not UTF-8 or
// longer than the link's limit, kMaxIpcLine) every waiting request fails with kServiceWentAway and
// the channel gets a last Disconnected; when the writer ends (the last ServiceClient copy is gone,
// or a write failed) it shuts the socket's sending direction, so the service sees the end.
//
// Threads: everything here runs on the io_context's thread of the socket.
#ifndef VQ_IPC_SERVICE_CLIENT_H_
#define VQ_IPC_SERVICE_CLIENT_H_

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>

#include "core/api/reply.h"
#include "core/api/request.h"
#include "core/api/snapshot.h"
#include "core/async/one_shot.h"
#include "core/async/unbounded_channel.h"
#include "core/base/result.h"
#include "ipc/client_event.h"
#include "ipc/line_reader.h"
#include "ipc/request_line.h"

namespace vq::ipc {

// The errors of a request that the link itself gives.
inline constexpr std::string_view kServiceNotRunning = "the Parcelwick service is not running";
inline constexpr std::string_view kServiceWentAway = "the Parcelwick service went away";
inline constexpr std::string_view kUnexpectedHelloReply = "unexpected reply to hello";
// A request whose line would pass kMaxRequestLine, which is not sent.
inline constexpr std::string_view kRequestTooLarge =
    "the request is too large for the Parcelwick service";

// What one link shares between its requesters and its reader.
struct LinkState {
  using ReplySlot = async::OneShot<Result<api::Reply>>;

  // The requests that wait for an answer, by id. The reader completes and removes them; a
  // slot dropped unanswered tells its requester that the link went away.
  std::map<std::uint64_t, ReplySlot::Sender> pending;
  // Set when the reader has ended: no answer can come any more.
  bool reader_ended = false;
  // The id of the next request; ids are never reused on a link.
  std::uint64_t next_id = 1;
};

// The handle on one link. Copies share the link; when the last copy is gone the writer ends
// and the service sees the end of the stream.
struct ServiceClient {
  async::UnboundedChannel<RequestLine>::Sender requests;  // read by pipe_writer
  std::shared_ptr<LinkState> link;
};

// Sends `request` and waits for its answer. The id is taken and the request queued when this
// is called, not when it is first awaited, so requests go out in the order of the calls; any
// number may be outstanding. Returns the Reply, or fails (kind kOther) with:
// - the service's own error text, unchanged;
// - kServiceWentAway when the link ends before the answer, or had already ended (the request
//   is then not sent);
// - kServiceNotRunning when the writer has ended (the request is not sent);
// - kUnreadableReply when the answer came on a line that could not be read;
// - kRequestTooLarge when its line would pass kMaxRequestLine (it is not sent; the link goes
//   on).
// REQUIRES: `client` holds a link (made by start_link or connect_service).
asio::awaitable<Result<api::Reply>> service_request(const ServiceClient& client,
                                                    api::Request request);

// A started link: the handle and the receiver of its client event channel.
struct ServiceLink {
  ServiceClient client;
  ClientEventChannel::Receiver events;
};

// Starts pipe_writer and pipe_reader over `socket`, a connected stream socket whose peer is
// the service, on the socket's executor. Both tasks run once the caller next waits. The reader
// ends at a line longer than `max_line` bytes with its line feed (LineReader).
ServiceLink start_link(asio::local::stream_protocol::socket socket,
                       std::size_t max_line = kMaxIpcLine);

// What connect_service gives: the state to start from, the handle and the event receiver.
// Lines that came before the hello reply are already in the channel.
struct ServiceConnection {
  api::Snapshot snapshot;
  ServiceClient client;
  ClientEventChannel::Receiver events;
};

// Connects to the service of `data_dir` (service_socket.h), checks that it runs as this user,
// starts the link and says hello with `role`. Fails with:
// - kServiceNotRunning, wrapping the reason (no socket there, nobody listening, an unsafe
//   socket folder, a peer of another user), keeping the reason's kind;
// - the service's error text for the hello, or kServiceWentAway;
// - kUnexpectedHelloReply when the hello is answered with anything but a snapshot.
// On failure nothing of the link is left but a reader that ends with the stream.
asio::awaitable<Result<ServiceConnection>> connect_service(std::filesystem::path data_dir,
                                                           api::Role role);

}  // namespace vq::ipc

#endif  // VQ_IPC_SERVICE_CLIENT_H_
