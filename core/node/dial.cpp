/*
 * Decides whether and where to dial another device, and runs the outgoing connection: TCP connect,
 * Noise handshake as initiator, then our hello and the other device's welcome. ensure_connected
 * makes cheap checks under the node's locks, then spawns connect_task, which may first wait out
 * the second dialler's pause. connect_task calls connect_session, which holds a DialClaim on its
 * key in node.dialling.connecting for the length of connect_peer, so a concurrent dial under the
 * same key fails. On success the peer is remembered and its session started; in connect_task any
 * failure schedules a reconnect.
 */
#include "core/node/dial.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <tuple>
#include <utility>
#include <variant>

#include "core/async/race.h"
#include "core/node/admission.h"
#include "core/node/peer_updates.h"
#include "core/node/reconnect.h"
#include "core/node/session.h"
#include "core/node/sockets.h"
#include "core/node/standing.h"
#include "core/secure/noise_handshake.h"
#include "core/secure/peer_socket.h"

namespace vq::node {
namespace {

using wire::Frame;

// One text stands for every unusable answer: silence past the limit, a closed connection, an
// unexpected frame, or a welcome of another protocol version.
Status no_answer() { return Status::error("no answer from the other device"); }

// Holds a dial's key in `connecting` until the dial has ended, however it ends.
class DialClaim {
 public:
  // The claim of `key`, or nothing when another dial holds it.
  static std::optional<DialClaim> take(Node& node, std::string key) {
    // insert's second member is false when the key is already present, so at most one live claim
    // exists per key.
    if (!node.dialling.connecting.lock()->insert(key).second) return std::nullopt;
    return DialClaim(node, std::move(key));
  }
  // The moved-from claim's node_ becomes null, so only the claim that now owns the key erases it.
  DialClaim(DialClaim&& other) noexcept
      : node_(std::exchange(other.node_, nullptr)), key_(std::move(other.key_)) {}
  // Copies are forbidden: two claims of one key would erase it twice, and the first erase would
  // free the key while the other dial still runs.
  DialClaim(const DialClaim&) = delete;
  DialClaim& operator=(const DialClaim&) = delete;
  DialClaim& operator=(DialClaim&&) = delete;
  // Runs on every way out of the dial, including an early co_return or the coroutine frame being
  // destroyed, so the key is never left in `connecting`.
  ~DialClaim() {
    if (node_ != nullptr) node_->dialling.connecting.lock()->erase(key_);
  }

 private:
  DialClaim(Node& node, std::string key) : node_(&node), key_(std::move(key)) {}
  Node* node_;
  std::string key_;
};

// A TCP connection to `address`, established within `limit`.
asio::awaitable<Result<asio::ip::tcp::socket>> open_connection(asio::any_io_executor executor,
                                                               asio::ip::tcp::endpoint address,
                                                               std::chrono::milliseconds limit) {
  Result<asio::ip::tcp::socket> socket = open_tcp_socket(executor, address.protocol());
  if (!socket.ok()) co_return socket.status();
  // with_timeout yields nullopt when `limit` passes first; as_tuple hands the connect error back
  // as a value instead of throwing it.
  std::optional<std::tuple<std::error_code>> connected = co_await async::with_timeout(
      limit, socket->async_connect(address, asio::experimental::as_tuple(asio::use_awaitable)));
  if (!connected) co_return Status::io(ErrorKind::kTimedOut, "connection timed out");
  if (std::error_code ec = std::get<0>(*connected)) co_return secure::status_of(ec);
  co_return std::move(*socket);
}

// The other device's answer to our hello.
asio::awaitable<Result<wire::Hello>> await_welcome(secure::SecureReader& reader,
                                                   std::chrono::milliseconds limit) {
  // Three layers: the outer optional is empty on timeout, the Result carries a read error, and the
  // inner optional is empty when the connection closed.
  std::optional<Result<std::optional<Frame>>> answer =
      co_await async::with_timeout(limit, reader.recv_frame());
  if (!answer) co_return no_answer();
  if (!answer->ok()) co_return answer->status();
  if (!answer->value()) co_return no_answer();
  const Frame::Variant& frame = (*answer)->value().value;
  if (const auto* welcome = std::get_if<Frame::Welcome>(&frame)) {
    if (welcome->proto != wire::kProtocolVersion) co_return no_answer();
    // The welcome is returned as its Hello base, the greeting the caller records.
    co_return static_cast<const wire::Hello&>(*welcome);
  }
  if (const auto* error = std::get_if<Frame::Error>(&frame)) {
    co_return Status::error(error->message);
  }
  co_return no_answer();
}

}  // namespace

bool is_fresh(const Discovered& d, const Tuning& tuning) {
  // An mDNS sighting counts as fresh whenever it is present; a beacon sighting also needs seen_at,
  // and one without it is never fresh.
  if (d.via_mdns) return true;
  // A sighting stamped later than now (the clock cannot go back, but be safe) counts as fresh.
  return d.seen_at && std::chrono::steady_clock::now() - *d.seen_at < tuning.beacon_freshness;
}

bool is_blocked(Node& node, const std::string& id) {
  auto store = node.store.lock();
  auto it = store->state.peers_seen.find(id);
  return it != store->state.peers_seen.end() && it->second.blocked;
}

std::optional<asio::ip::tcp::endpoint> peer_address(Node& node, const std::string& id) {
  {
    // The scoped block releases the discovered lock before the store lock is taken, keeping the
    // order the header states.
    auto discovered = node.discovery.discovered.lock();
    auto it = discovered->find(id);
    if (it != discovered->end() && it->second.port != 0 &&
        is_fresh(it->second, node.options.tuning)) {
      return asio::ip::tcp::endpoint(it->second.addr, it->second.port);
    }
  }
  auto store = node.store.lock();
  auto it = store->state.peers_seen.find(id);
  if (it == store->state.peers_seen.end() || it->second.port == 0) return std::nullopt;
  // Only a literal IP address is accepted here; a host name gives no address.
  std::optional<asio::ip::address> host = parse_ip(it->second.host);
  if (!host) return std::nullopt;
  return asio::ip::tcp::endpoint(*host, it->second.port);
}

void ensure_connected(Node& node, const std::string& id) {
  // These checks only peek; the claim itself is taken later in connect_session, so two
  // ensure_connected calls racing past them end with one "already connecting".
  if (node.sessions.table.lock()->contains(id)) return;
  if (node.dialling.connecting.lock()->contains(id)) return;
  if (is_blocked(node, id)) return;
  std::optional<asio::ip::tcp::endpoint> address = peer_address(node, id);
  if (!address) return;
  // Discovery is anyone's word: forged sightings must not make this engine dial a flood of
  // fresh ids at one address.
  if (!is_saved(node, id) &&
      !node.new_devices.dials.lock()->take(ip_text(address->address()), id,
                                           std::chrono::steady_clock::now())) {
    return;
  }
  // std::string compares bytes as unsigned char: a prefix sorts first.
  bool dial_first = !node.options.listen || node.identity.id < id;
  // shared_from_this keeps the node alive for as long as the spawned task runs.
  spawn_task(node, "dial", connect_task(node.shared_from_this(), id, *address, dial_first));
}

asio::awaitable<Result<PeerConnection>> connect_peer(std::shared_ptr<Node> node,
                                                     asio::ip::tcp::endpoint address,
                                                     std::optional<std::string> expected,
                                                     wire::ConnectionKind kind) {
  const Tuning& tuning = node->options.tuning;
  Result<asio::ip::tcp::socket> socket =
      co_await open_connection(node->executor, address, tuning.tcp_connect_limit);
  if (!socket.ok()) co_return socket.status();

  // The handshake refuses this device's own key and any device but the expected one.
  secure::ExpectedPeer who = expected ? secure::ExpectedPeer::device(std::move(*expected))
                                      : secure::ExpectedPeer::anyone();
  Result<secure::SecureChannel> handshake =
      co_await secure::noise_handshake(std::move(*socket), node->keys, /*initiator=*/true,
                                       std::move(who), tuning.handshake_limit, tuning.keep_alive);
  if (!handshake.ok()) co_return handshake.status();
  secure::SecureChannel channel = std::move(*handshake);
  // Until the welcome arrives, frames are capped at greeting size.
  channel.reader.set_frame_limit(secure::kMaxGreetingJson);

  Frame hello{Frame::Hello{make_hello(*node, kind)}};
  Status sent = co_await channel.writer.send_frame(hello);
  if (!sent.ok()) co_return sent;
  Result<wire::Hello> welcome = co_await await_welcome(channel.reader, tuning.answer_limit);
  if (!welcome.ok()) co_return welcome.status();
  // A chat session sets its own limit; a transfer's answers list every file.
  if (kind == wire::ConnectionKind::kTransfer) {
    channel.reader.set_frame_limit(secure::MAX_JSON_MESSAGE);
  }
  co_return PeerConnection{std::move(channel), std::move(*welcome)};
}

asio::awaitable<Status> connect_session(std::shared_ptr<Node> node, asio::ip::tcp::endpoint address,
                                        std::optional<std::string> expected) {
  std::optional<DialClaim> claim =
      DialClaim::take(*node, expected ? *expected : endpoint_text(address));
  if (!claim) co_return Status::error("already connecting");
  Result<PeerConnection> connection =
      co_await connect_peer(node, address, expected, wire::ConnectionKind::kChat);
  // The claim covers only the dial; it is released whether the connection succeeded or failed.
  claim.reset();
  if (!connection.ok()) co_return connection.status();
  std::string peer_id = connection->channel.peer_id;
  // remember_peer returns false when the bounds on new devices are reached, and the connection is
  // then not turned into a session.
  if (!remember_peer(*node, peer_id, connection->hello, address.address())) {
    co_return Status::error(std::string(kNoRoomForNewDevice));
  }
  start_session(*node, std::move(peer_id), std::move(connection->channel), /*we_dialed=*/true);
  co_return Status();
}

asio::awaitable<void> connect_task(std::shared_ptr<Node> node, std::string id,
                                   asio::ip::tcp::endpoint address, bool dial_first) {
  if (!dial_first) {
    // until_cancelled returns false when shutdown cancelled the pause.
    bool waited = co_await async::until_cancelled(
        node->shutdown_token, async::sleep_for(node->options.tuning.second_dialler_pause));
    if (!waited) co_return;
    // The other device dialled meanwhile.
    if (node->sessions.table.lock()->contains(id)) co_return;
  }
  Status dialled = co_await connect_session(node, address, id);
  // Every failure, "already connecting" included, schedules a reconnect.
  if (!dialled.ok()) schedule_reconnect(*node, id);
}

}  // namespace vq::node
