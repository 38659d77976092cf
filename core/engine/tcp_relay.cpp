/*
 * Relays TCP connections accepted on a free port to one target endpoint, and can break a chosen
 * connection after a set count of dialler bytes. accept_loop accepts each dialler, hands it the
 * pending cut and spawns relay_connection. relay_connection dials the target, records a Link in
 * Shared and runs both copy directions until each ends. The relay and every coroutine hold Shared.
 * A cut must be set with cut_next_after before its connection is accepted, since each accept takes
 * it.
 */
#include "core/engine/tcp_relay.h"

#include <algorithm>
#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/async/as_tuple.h"
#include "core/async/spawn.h"
#include "core/node/sockets.h"

namespace vq::engine::testing {
namespace {

using asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;
using async::kAsTuple;

// One relayed connection.
struct Link {
  Socket dialler;
  Socket target;
  std::optional<std::uint64_t> cut_at;  // dialler bytes after which the connection breaks
  std::uint64_t forwarded = 0;          // dialler bytes passed on
  bool cut = false;
  std::size_t index = 0;  // its place in Shared::forwarded

  // Ends both directions at once, as a broken network does.
  void break_off() {
    // With cut set first, both copy loops keep reading but discard what they read, so nothing
    // passes after the break.
    cut = true;
    std::error_code ignored;
    target->shutdown(tcp::socket::shutdown_send, ignored);
    dialler->shutdown(tcp::socket::shutdown_send, ignored);
  }
};

}  // namespace

struct TcpRelay::Shared {
  explicit Shared(tcp::acceptor listener) : acceptor(std::move(listener)) {}

  tcp::acceptor acceptor;
  tcp::endpoint target;
  std::optional<std::uint64_t> next_cut;
  std::vector<std::uint64_t> forwarded;
  std::vector<std::weak_ptr<Link>> links;  // to close them when the relay goes
};

namespace {

using Shared = TcpRelay::Shared;

// Passes the dialler's bytes on until it closes; after a cut, swallows them.
asio::awaitable<void> dialler_to_target(std::shared_ptr<Shared> shared,
                                        std::shared_ptr<Link> link) {
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    auto [read_error, n] = co_await link->dialler->async_read_some(asio::buffer(buffer), kAsTuple);
    if (read_error) break;
    if (link->cut) continue;
    std::size_t pass = n;
    if (link->cut_at)
      pass = static_cast<std::size_t>(std::min<std::uint64_t>(n, *link->cut_at - link->forwarded));
    auto [write_error, written] =
        co_await asio::async_write(*link->target, asio::buffer(buffer.data(), pass), kAsTuple);
    if (write_error) break;
    link->forwarded += written;
    // Copies the count into Shared, so forwarded() still reports it after the link is gone.
    shared->forwarded[link->index] = link->forwarded;
    // Equality is the only trigger, because pass never lets forwarded go past cut_at.
    if (link->cut_at && link->forwarded == *link->cut_at) link->break_off();
  }
  std::error_code ignored;
  // Once the dialler closes or a write fails, the target sees end of stream, so the other
  // direction can finish too.
  link->target->shutdown(tcp::socket::shutdown_send, ignored);
}

// Passes the target's bytes back until it closes; after a cut, swallows them.
asio::awaitable<void> target_to_dialler(std::shared_ptr<Link> link) {
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    auto [read_error, n] = co_await link->target->async_read_some(asio::buffer(buffer), kAsTuple);
    if (read_error) break;
    if (link->cut) continue;
    auto [write_error, written] =
        co_await asio::async_write(*link->dialler, asio::buffer(buffer.data(), n), kAsTuple);
    if (write_error) break;
  }
  std::error_code ignored;
  link->dialler->shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> relay_connection(std::shared_ptr<Shared> shared, Socket dialler,
                                       std::optional<std::uint64_t> cut_at) {
  Result<tcp::socket> opened = node::open_tcp_socket(dialler->get_executor(), tcp::v4());
  if (!opened.ok()) co_return;
  auto target = std::make_shared<tcp::socket>(std::move(*opened));
  auto [connect_error] = co_await target->async_connect(shared->target, kAsTuple);
  // When the target cannot be reached, the dialler is released on return, and no Link or forwarded
  // entry is recorded.
  if (connect_error) co_return;
  auto link = std::make_shared<Link>();
  link->dialler = std::move(dialler);
  link->target = std::move(target);
  link->cut_at = cut_at;
  // index is taken before push_back, so it names the new zero entry.
  link->index = shared->forwarded.size();
  shared->forwarded.push_back(0);
  shared->links.push_back(link);
  using asio::experimental::awaitable_operators::operator&&;
  co_await (dialler_to_target(shared, link) && target_to_dialler(link));
}

asio::awaitable<void> accept_loop(std::shared_ptr<Shared> shared) {
  for (;;) {
    auto dialler = std::make_shared<tcp::socket>(shared->acceptor.get_executor());
    auto [error] = co_await shared->acceptor.async_accept(*dialler, kAsTuple);
    if (error) co_return;
    // exchange clears next_cut, so a cut that is set once applies only to the next accepted
    // connection.
    std::optional<std::uint64_t> cut_at = std::exchange(shared->next_cut, std::nullopt);
    async::spawn(shared->acceptor.get_executor(), "relay connection",
                 relay_connection(shared, std::move(dialler), cut_at));
  }
}

}  // namespace

TcpRelay::TcpRelay(asio::io_context& io, asio::ip::tcp::endpoint target) {
  // Port 0 lets the system choose a free port, which address() reads back.
  Result<tcp::acceptor> listener = node::bind_listener(io.get_executor(), 0);
  if (!listener.ok()) throw std::runtime_error(listener.status().to_string());
  shared_ = std::make_shared<Shared>(std::move(*listener));
  shared_->target = target;
  async::spawn(io.get_executor(), "relay", accept_loop(shared_));
}

TcpRelay::~TcpRelay() {
  std::error_code ignored;
  shared_->acceptor.close(ignored);
  // Links that have finished are freed and their weak_ptr is empty. Closing the live ones ends
  // their pending reads.
  for (const std::weak_ptr<Link>& weak : shared_->links) {
    if (std::shared_ptr<Link> link = weak.lock()) {
      link->dialler->close(ignored);
      link->target->close(ignored);
    }
  }
}

asio::ip::tcp::endpoint TcpRelay::address() const {
  return {asio::ip::make_address_v4("127.0.0.1"), shared_->acceptor.local_endpoint().port()};
}

void TcpRelay::cut_next_after(std::uint64_t bytes) { shared_->next_cut = bytes; }

// Returns a copy, with one count for each link in the order in which the links reached the target.
std::vector<std::uint64_t> TcpRelay::forwarded() const { return shared_->forwarded; }

}  // namespace vq::engine::testing
