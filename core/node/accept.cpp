#include "core/node/accept.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "core/async/race.h"
#include "core/node/admission.h"
#include "core/node/dial.h"
#include "core/node/peer_updates.h"
#include "core/node/session.h"
#include "core/node/sockets.h"
#include "core/secure/noise_handshake.h"

namespace vq::node {
namespace {

using wire::Frame;

// The caller's hello: the first frame, within `limit`. Nothing for silence, a closed or
// broken connection, or any other first frame.
asio::awaitable<std::optional<wire::Hello>> await_hello(secure::SecureReader& reader,
                                                        std::chrono::milliseconds limit) {
  std::optional<Result<std::optional<Frame>>> first =
      co_await async::with_timeout(limit, reader.recv_frame());
  if (!first || !first->ok() || !first->value()) co_return std::nullopt;
  const auto* hello = std::get_if<Frame::Hello>(&(*first)->value().value);
  if (hello == nullptr) co_return std::nullopt;
  co_return static_cast<const wire::Hello&>(*hello);
}

// Answers the caller's hello with the error `code` and `message` in place of a welcome. The
// connection closes once the caller returns, whether the frame went out or not.
asio::awaitable<void> refuse(secure::SecureWriter& writer, std::string_view code,
                             std::string_view message) {
  Frame refusal{Frame::Error{std::string(code), std::string(message)}};
  Status sent = co_await writer.send_frame(refusal);
  static_cast<void>(sent);  // the connection closes either way
}

// The addresses a notice of greetings turned away names: enough to find a host.
constexpr std::size_t kBusiestNamed = 3;

// Counts a greeting turned away because every slot is held, and tells the user at most once per
// greetings_refused_notice_gap.
void tell_refused(Node& node) {
  std::optional<RefusalsToTell> due;
  {
    auto refusals = node.greeting_refusals.lock();
    due = note_refusal(*refusals, std::chrono::steady_clock::now(),
                       node.options.tuning.greetings_refused_notice_gap);
  }
  if (due) log_notice(node, refusal_notice(*due, node.greetings.busiest(kBusiestNamed)));
}

// Whether the caller sends its first byte within `limit`.
asio::awaitable<bool> speaks_within(asio::ip::tcp::socket& socket,
                                    std::chrono::milliseconds limit) {
  // Named, not made inside the co_await: the g++ 12 co_await workaround (CMakeLists.txt).
  auto readable = [&socket]() -> asio::awaitable<void> {
    co_await socket.async_wait(asio::ip::tcp::socket::wait_read,
                               asio::experimental::as_tuple(asio::use_awaitable));
  };
  co_return co_await async::with_timeout(limit, readable());
}

}  // namespace

asio::awaitable<void> accept_loop(std::shared_ptr<Node> node, asio::ip::tcp::acceptor listener,
                                  ServeTransfer serve_transfer) {
  for (;;) {
    std::optional<std::tuple<std::error_code, asio::ip::tcp::socket>> accepted =
        co_await async::until_cancelled(
            node->shutdown_token,
            listener.async_accept(asio::experimental::as_tuple(asio::use_awaitable)));
    if (!accepted) co_return;
    auto& [ec, socket] = *accepted;
    if (ec) {
      co_await async::sleep_for(node->options.tuning.accept_error_pause);
      continue;
    }
    spawn_task(*node, "peer connection", peer_connection(node, std::move(socket), serve_transfer));
  }
}

asio::awaitable<void> peer_connection(std::shared_ptr<Node> node, asio::ip::tcp::socket socket,
                                      ServeTransfer serve_transfer) {
  const Tuning& tuning = node->options.tuning;
  std::error_code ec;
  asio::ip::tcp::endpoint caller = socket.remote_endpoint(ec);
  if (ec) co_return;
  std::string address = caller.address().to_string();
  // Counted until the socket closes, whatever the connection goes on to be.
  std::optional<Slot> counted = node->connections.take({{address}});
  if (!counted) co_return;
  // When all are held, a caller is let in in place of a connection that has got less far than
  // any other (one that has sent no whole message before a handshake under way), the oldest of
  // the address holding the most, unless it is the one of its address that stepped last, which
  // lives as long as its limits let it: a real device is never thrown out of a slow handshake to
  // make room, however slow its link, and a host shields no more greetings than it has
  // addresses. A caller from an address that holds some takes only one of its own, the spared
  // one too: it is about to be its address's last. An address
  // made to give way, or giving up before its welcome, cools, its first time in a while forgiven
  // (slots.h), so that churning costs the churner and a lost attempt does not.
  Slots::Refusal refused = Slots::Refusal::kKeyFull;
  std::optional<Slot> greeting =
      node->greetings.take({{address}, Slots::WhenFull::kDropFurthestBehind}, &refused);
  if (!greeting) {
    if (refused == Slots::Refusal::kNoRoom) tell_refused(*node);
    co_return;
  }
  async::CancelToken displaced;
  greeting->on_displaced([displaced] { displaced.cancel(); });
  std::optional<bool> spoke =
      co_await async::until_cancelled(displaced, speaks_within(socket, tuning.silent_caller_limit));
  if (!spoke || !*spoke) co_return;
  // Each whole message of the caller's is a step: its first, then its last, which ends the
  // handshake and leaves its hello awaited. A caller holding this device's own key fails it.
  std::optional<Result<secure::SecureChannel>> handshake = co_await async::until_cancelled(
      displaced, secure::noise_handshake(std::move(socket), node->keys, /*initiator=*/false,
                                         secure::ExpectedPeer::anyone(), tuning.handshake_limit,
                                         tuning.keep_alive, [&greeting] { greeting->advance(); }));
  if (!handshake || !handshake->ok()) co_return;
  secure::SecureChannel channel = std::move(**handshake);
  channel.hold_while_open(std::make_shared<Slot>(std::move(*counted)));
  channel.reader.set_frame_limit(secure::kMaxGreetingJson);

  std::optional<std::optional<wire::Hello>> greeted = co_await async::until_cancelled(
      displaced, await_hello(channel.reader, tuning.first_frame_limit));
  if (!greeted || !*greeted) co_return;
  std::optional<wire::Hello>& hello = *greeted;
  greeting->advance();  // its hello is in
  if (hello->proto != wire::kProtocolVersion) {
    std::string required =
        "protocol version " + std::to_string(wire::kProtocolVersion) + " required";
    co_await refuse(channel.writer, "version", required);
    co_return;
  }
  bool chat = hello->kind == wire::ConnectionKind::kChat;
  // A blocked device may still offer files: the transfer side declines its offer.
  if (chat && is_blocked(*node, channel.peer_id)) co_return;

  // Beyond the bounds on new devices, a device that is not remembered yet is told why it is
  // turned away, and the user how to make room.
  if (!remember_peer(*node, channel.peer_id, *hello, channel.peer_addr.address())) {
    tell_turned_away(*node, ip_text(channel.peer_addr.address()));
    co_await refuse(channel.writer, "no-room", kNoRoomForNewDevice);
    co_return;
  }

  Frame welcome{Frame::Welcome{make_hello(*node, hello->kind)}};
  Status welcomed = co_await channel.writer.send_frame(welcome);
  if (!welcomed.ok() || displaced.is_cancelled()) co_return;
  greeting->finish();

  if (chat) {
    greeting.reset();
    std::string peer_id = channel.peer_id;
    start_session(*node, std::move(peer_id), std::move(channel), /*we_dialed=*/false);
  } else if (serve_transfer) {
    channel.reader.set_frame_limit(secure::MAX_JSON_MESSAGE);
    co_await serve_transfer(node, std::move(channel), std::move(*hello), std::move(*greeting));
  }
}

}  // namespace vq::node
