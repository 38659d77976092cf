#include "core/node/reconnect.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/async/race.h"
#include "core/async/spawn_blocking.h"
#include "core/node/dial.h"
#include "core/node/sockets.h"
#include "core/storage/host_port.h"

namespace vq::node {
namespace {

// The first IPv4 address of `host`: a literal address stands for itself (an IPv6 literal
// gives none), any other name goes to the system resolver on the blocking pool.
asio::awaitable<std::optional<asio::ip::tcp::endpoint>> resolve_manual_host(
    std::shared_ptr<Node> node, std::string host, std::uint16_t port) {
  if (std::optional<asio::ip::address> literal = parse_ip(host)) {
    if (!literal->is_v4()) co_return std::nullopt;
    co_return asio::ip::tcp::endpoint(*literal, port);
  }
  // A named local: the g++ 12 co_await workaround (CMakeLists.txt).
  auto resolve = [host = std::move(host), port] { return resolve_ipv4(host, port); };
  Result<std::optional<asio::ip::tcp::endpoint>> resolved =
      co_await async::spawn_blocking(node->blocking, std::move(resolve));
  if (!resolved.ok()) co_return std::nullopt;
  co_return *resolved;
}

// Whether a device with a session was last remembered at `address`. The one place where two
// locks are held together: the store's, then the sessions'.
bool session_at(Node& node, const asio::ip::tcp::endpoint& address) {
  std::string ip = ip_text(address.address());
  auto store = node.store.lock();
  auto sessions = node.sessions.table.lock();
  for (const auto& [id, session] : *sessions) {
    auto it = store->state.peers_seen.find(id);
    if (it != store->state.peers_seen.end() && it->second.host == ip &&
        it->second.port == address.port()) {
      return true;
    }
  }
  return false;
}

asio::awaitable<void> dial_manual_address(std::shared_ptr<Node> node, std::string entry) {
  std::optional<storage::HostPort> host_port = storage::parse_host_port(entry, kManualDefaultPort);
  if (!host_port) co_return;
  std::optional<asio::ip::tcp::endpoint> address =
      co_await resolve_manual_host(node, std::move(host_port->host), host_port->port);
  if (!address || session_at(*node, *address)) co_return;
  // A failure is tried again on the next pass.
  Status dialled = co_await connect_session(node, *address, std::nullopt);
  static_cast<void>(dialled);
}

}  // namespace

void schedule_reconnect(Node& node, const std::string& id) {
  {
    auto discovered = node.discovery.discovered.lock();
    auto it = discovered->find(id);
    // A device that discovery no longer sees is not redialled, even at a remembered address.
    if (it == discovered->end() || !is_fresh(it->second, node.options.tuning)) return;
  }
  if (node.shutdown_token.is_cancelled()) return;
  std::uint64_t attempts = 0;
  {
    auto counts = node.dialling.reconnect_attempts.lock();
    attempts = (*counts)[id]++;
  }
  spawn_task(
      node, "reconnect",
      reconnect_task(node.shared_from_this(), id, reconnect_delay(node.options.tuning, attempts)));
}

asio::awaitable<void> reconnect_task(std::shared_ptr<Node> node, std::string id,
                                     std::chrono::milliseconds delay) {
  bool waited = co_await async::until_cancelled(node->shutdown_token, async::sleep_for(delay));
  if (waited) ensure_connected(*node, id);
}

asio::awaitable<void> dial_addresses(std::shared_ptr<Node> node) {
  for (;;) {
    std::vector<std::string> manual = node->store.lock()->config.manual_peers;
    for (std::string& entry : manual) co_await dial_manual_address(node, std::move(entry));
    // A shutdown during the pass is seen here, when the pass has ended.
    std::optional<bool> woke = co_await async::until_cancelled(
        node->shutdown_token,
        async::with_timeout(node->options.tuning.manual_dial_interval, node->dialling.now.wait()));
    if (!woke) co_return;
  }
}

}  // namespace vq::node
