#include "core/web/http_server.h"

#include <algorithm>
#include <array>
#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/async/as_tuple.h"
#include "core/async/race.h"
#include "core/node/sockets.h"
#include "core/secure/peer_socket.h"
#include "core/web/client_limits.h"
#include "core/web/http_request.h"
#include "core/web/http_response.h"
#include "core/web/page.h"
#include "core/web/upload.h"

namespace vq::web {
namespace {

using asio::ip::tcp;
using async::kAsTuple;

constexpr std::string_view kTooManyWrongPaths =
    "Too many wrong addresses from this device. Wait a minute, then type the whole address "
    "shown on the receiving device.";

// What one session keeps of its clients, shared by its accept loop and its connections.
struct ClientLimits {
  ConnectionGate gate;
  WrongPathThrottle throttle;
};

// The head of the request on `stream`, with what followed it in the same reads; none when the
// browser closes, a read fails, sends nothing within `first_byte_limit`, or the head grows
// past kMaxHeadBytes or does not parse.
asio::awaitable<std::optional<HttpRequest>> read_head(tcp::socket& stream,
                                                      std::chrono::milliseconds first_byte_limit) {
  // The first byte has a limit of its own.
  auto readable = stream.async_wait(tcp::socket::wait_read, kAsTuple);
  std::optional<std::tuple<asio::error_code>> waited =
      co_await async::with_timeout(first_byte_limit, std::move(readable));
  if (!waited || std::get<0>(*waited)) co_return std::nullopt;
  HeadBuffer buffer;
  std::array<char, kHeadReadBytes> chunk;
  for (;;) {
    auto [error, n] = co_await stream.async_read_some(asio::buffer(chunk), kAsTuple);
    if (error || n == 0) co_return std::nullopt;
    switch (buffer.append({chunk.data(), n})) {
      case HeadBuffer::Progress::kNeedMore:
        continue;
      case HeadBuffer::Progress::kTooLarge:
        co_return std::nullopt;
      case HeadBuffer::Progress::kComplete:
        std::optional<HttpRequest> request = parse_request_head(buffer.head());
        if (request) request->body_start = buffer.body_start();
        co_return request;
    }
  }
}

asio::awaitable<Status> write_head_and_body(tcp::socket& stream, std::string head,
                                            std::string_view body) {
  auto [head_error, head_written] =
      co_await asio::async_write(stream, asio::buffer(head), kAsTuple);
  if (head_error) co_return secure::status_of(head_error);
  auto [body_error, body_written] =
      co_await asio::async_write(stream, asio::buffer(body), kAsTuple);
  if (body_error) co_return secure::status_of(body_error);
  co_return Status();
}

asio::awaitable<void> drain(tcp::socket& stream) {
  std::vector<char> scratch(kDrainBufferBytes);
  std::uint64_t budget = kMaxDrainBytes;
  while (budget > 0) {
    auto [error, n] = co_await stream.async_read_some(asio::buffer(scratch), kAsTuple);
    if (error || n == 0) co_return;
    budget -= std::min<std::uint64_t>(n, budget);
  }
}

// Writes one whole response (response_head, then `body`) within `limit`, then shuts the
// sending direction down; the stream stays open. Fails with the first write error, or
// kTimedOut when the browser does not take the bytes in time (the stream is then closed).
asio::awaitable<Status> write_response(tcp::socket& stream, std::string_view status,
                                       std::string_view content_type, std::string_view body,
                                       std::chrono::milliseconds limit) {
  auto writing =
      write_head_and_body(stream, response_head(status, content_type, body.size()), body);
  std::optional<Status> written = co_await async::with_timeout(limit, std::move(writing));
  asio::error_code ignored;
  if (!written) {
    stream.close(ignored);
    co_return Status::io(ErrorKind::kTimedOut, "the browser stopped reading");
  }
  if (!written->ok()) co_return *written;
  stream.shutdown(tcp::socket::shutdown_send, ignored);
  co_return Status();
}

// Answers `status` with the plain text `message`, then reads and drops what the browser still
// sends, at most kMaxDrainBytes within tuning.web_drain_limit, and closes the stream.
asio::awaitable<void> reject_and_drain(tcp::socket stream, std::string_view status,
                                       std::string_view message, const node::Tuning& tuning) {
  Status written =
      co_await write_response(stream, status, kPlainText, message, tuning.web_idle_limit);
  if (written.ok()) co_await async::with_timeout(tuning.web_drain_limit, drain(stream));
  asio::error_code ignored;
  stream.close(ignored);
}

// Writes what a handler answered; the stream is closed when it returns, or about to be.
asio::awaitable<void> send_reply(tcp::socket stream, const HttpResponse& response,
                                 const node::Tuning& tuning) {
  if (response.drain) {
    co_await reject_and_drain(std::move(stream), response.status, response.body, tuning);
    co_return;
  }
  Status written = co_await write_response(stream, response.status, response.content_type,
                                           response.body, tuning.web_idle_limit);
  static_cast<void>(written);  // the browser may be gone; nothing to tell anyone
}

// One upload from its admission to its row's end (upload.h). The row ends only once the
// answer is written, so a client that sees it end knows the browser has been answered.
asio::awaitable<void> serve_upload(tcp::socket stream, const HttpRequest& request,
                                   const tcp::endpoint& peer,
                                   const std::shared_ptr<WebSession>& session,
                                   std::string_view query,
                                   const async::CancelToken& session_cancel) {
  const node::Tuning& tuning = session->node()->options.tuning;
  std::variant<HttpResponse, Upload> admitted =
      Upload::admit(session, request, peer, query, session_cancel);
  if (const HttpResponse* refused = std::get_if<HttpResponse>(&admitted)) {
    co_await send_reply(std::move(stream), *refused, tuning);
    co_return;
  }
  Upload& upload = std::get<Upload>(admitted);
  if (request.expect_continue) {
    auto go_on = asio::async_write(stream, asio::buffer(kContinueLine), kAsTuple);
    // The browser may be gone; the body read finds out.
    co_await async::with_timeout(tuning.web_idle_limit, std::move(go_on));
  }
  auto receiving = upload.receive(stream, request);
  const HttpResponse answer = co_await std::move(receiving);
  Status written = co_await write_response(stream, answer.status, answer.content_type, answer.body,
                                           tuning.web_idle_limit);
  static_cast<void>(written);  // the outcome stands whether the browser hears of it or not
  upload.finish();
}

// One request on one connection; `admission` counts it against the caps until it ends, and
// its closing token (a child of the session's) ends it while its head is read, when the
// session ends or the gate makes room for a newcomer.
asio::awaitable<void> web_connection(tcp::socket stream, tcp::endpoint peer,
                                     std::shared_ptr<WebSession> session,
                                     async::CancelToken session_cancel,
                                     std::shared_ptr<ClientLimits> limits,
                                     ConnectionGate::Admission admission) {
  node::Node& node = *session->node();
  const node::Tuning& tuning = node.options.tuning;
  auto until_stopped =
      async::until_cancelled(admission.closing(), read_head(stream, tuning.web_first_byte_limit));
  std::optional<std::optional<std::optional<HttpRequest>>> head =
      co_await async::with_timeout(tuning.web_head_limit, std::move(until_stopped));
  if (!head || !*head || !**head) co_return;  // closed unanswered
  if (!admission.mark_busy()) co_return;      // its place went to a newcomer meanwhile
  const HttpRequest request = std::move(***head);

  const std::string base = session->base_path();
  const std::string_view target = request.target;
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  const std::string address = node::ip_text(peer.address());
  const auto now = WrongPathThrottle::Clock::now();

  if (limits->throttle.refuses(address, now)) {
    co_await send_reply(std::move(stream),
                        refusal(kStatusTooManyRequests, std::string(kTooManyWrongPaths)), tuning);
    co_return;
  }
  const bool page_path = path == base || path == base + "/";
  if ((request.method == "GET" || request.method == "HEAD") && page_path) {
    const HttpResponse page{std::string(kStatusOk), std::string(kHtml),
                            upload_page(node::config_snapshot(node).display_name, base)};
    co_await send_reply(std::move(stream), page, tuning);
    co_return;
  }
  if (request.method == "POST" && path == base + "/upload") {
    co_await serve_upload(std::move(stream), request, peer, session, query, session_cancel);
    co_return;
  }
  // Only a path that is not this session's can be a guess of the token.
  if (!page_path && !path.starts_with(base + "/"))
    limits->throttle.note_wrong_path(address, path, now);
  const HttpResponse not_found{std::string(kStatusNotFound), std::string(kHtml),
                               std::string(not_found_page())};
  co_await send_reply(std::move(stream), not_found, tuning);
}

}  // namespace

asio::awaitable<void> web_accept_loop(tcp::acceptor listener, std::shared_ptr<WebSession> session,
                                      async::CancelToken session_cancel) {
  node::Node& node = *session->node();
  auto limits = std::make_shared<ClientLimits>();
  for (;;) {
    auto accepting = listener.async_accept(kAsTuple);
    std::optional<std::tuple<asio::error_code, tcp::socket>> accepted =
        co_await async::until_cancelled(session_cancel, std::move(accepting));
    if (!accepted) break;
    auto& [error, socket] = *accepted;
    if (error) {
      // Out of descriptors, say: pause, so the loop cannot spin.
      auto pause = async::sleep_for(node.options.tuning.accept_error_pause);
      const bool paused = co_await async::until_cancelled(session_cancel, std::move(pause));
      if (!paused) break;
      continue;
    }
    secure::set_close_on_exec(socket);
    asio::error_code unknown;
    const tcp::endpoint peer = socket.remote_endpoint(unknown);
    if (unknown) continue;
    std::optional<ConnectionGate::Admission> admission =
        limits->gate.admit(node::ip_text(peer.address()), session_cancel.child());
    if (!admission) continue;  // closed unanswered: all in the way are busy
    node::spawn_task(node, "web connection",
                     web_connection(std::move(socket), peer, session, session_cancel, limits,
                                    std::move(*admission)));
  }
  asio::error_code ignored;
  listener.close(ignored);
}

}  // namespace vq::web
