#include "core/node/tcp_relay.h"

#include <algorithm>
#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <stdexcept>
#include <utility>

#include "core/async/as_tuple.h"
#include "core/async/spawn.h"
#include "core/async/unbounded_channel.h"
#include "core/node/sockets.h"

namespace vq::node::testing {
namespace {

using asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;
using async::kAsTuple;

// One relayed connection.
struct Relayed {
  Socket dialler;
  Socket target;
  std::optional<std::uint64_t> cut_at;  // dialler bytes after which the connection breaks
  std::uint64_t forwarded = 0;          // dialler bytes passed on
  bool cut = false;
  std::size_t index = 0;  // its place in Shared::forwarded

  // Ends both directions at once, as a broken network does.
  void break_off() {
    cut = true;
    std::error_code ignored;
    target->shutdown(tcp::socket::shutdown_send, ignored);
    dialler->shutdown(tcp::socket::shutdown_send, ignored);
  }
};

// Bytes read from one end of a connection, to be passed on to the other at `due`.
struct Held {
  std::chrono::steady_clock::time_point due;
  std::vector<std::uint8_t> bytes;
};
using HeldBytes = async::UnboundedChannel<Held>;

}  // namespace

struct TcpRelay::Shared {
  explicit Shared(tcp::acceptor listener) : acceptor(std::move(listener)) {}

  tcp::acceptor acceptor;
  tcp::endpoint target;
  RelayLink link;
  std::optional<std::uint64_t> next_cut;
  std::vector<std::uint64_t> forwarded;
  std::vector<std::weak_ptr<Relayed>> connections;  // to close them when the relay goes
};

namespace {

using Shared = TcpRelay::Shared;

// Reads `from` until it ends, handing each read to `out` to be passed on `delay` later; the
// channel closes behind the last, which ends the other direction as late.
asio::awaitable<void> hold(Socket from, HeldBytes::Sender out, std::chrono::milliseconds delay) {
  std::array<std::uint8_t, 65536> buffer{};
  for (;;) {
    auto [error, n] = co_await from->async_read_some(asio::buffer(buffer), kAsTuple);
    if (error) co_return;
    out.send(Held{std::chrono::steady_clock::now() + delay,
                  std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n)});
  }
}

// The next bytes of `in` once they are due; nothing once the channel is closed.
asio::awaitable<std::optional<Held>> when_due(HeldBytes::Receiver& in, asio::steady_timer& due) {
  std::optional<Held> held = co_await in.recv();
  if (held) {
    due.expires_at(held->due);
    co_await due.async_wait(kAsTuple);
  }
  co_return held;
}

// Passes the dialler's bytes on until it closes; after a cut, swallows them.
asio::awaitable<void> dialler_to_target(std::shared_ptr<Shared> shared,
                                        std::shared_ptr<Relayed> relayed, HeldBytes::Receiver in) {
  asio::steady_timer due(relayed->target->get_executor());
  while (std::optional<Held> held = co_await when_due(in, due)) {
    if (relayed->cut) continue;
    std::size_t pass = held->bytes.size();
    if (relayed->cut_at) {
      pass = static_cast<std::size_t>(
          std::min<std::uint64_t>(pass, *relayed->cut_at - relayed->forwarded));
    }
    auto [write_error, written] = co_await asio::async_write(
        *relayed->target, asio::buffer(held->bytes.data(), pass), kAsTuple);
    if (write_error) break;
    relayed->forwarded += written;
    shared->forwarded[relayed->index] = relayed->forwarded;
    if (relayed->cut_at && relayed->forwarded == *relayed->cut_at) relayed->break_off();
  }
  std::error_code ignored;
  relayed->target->shutdown(tcp::socket::shutdown_send, ignored);
}

// Passes the target's bytes back until it closes; after a cut, swallows them.
asio::awaitable<void> target_to_dialler(std::shared_ptr<Relayed> relayed, HeldBytes::Receiver in) {
  asio::steady_timer due(relayed->dialler->get_executor());
  while (std::optional<Held> held = co_await when_due(in, due)) {
    if (relayed->cut) continue;
    auto [write_error, written] =
        co_await asio::async_write(*relayed->dialler, asio::buffer(held->bytes), kAsTuple);
    if (write_error) break;
  }
  std::error_code ignored;
  relayed->dialler->shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> relay_connection(std::shared_ptr<Shared> shared, Socket dialler,
                                       std::optional<std::uint64_t> cut_at) {
  Result<tcp::socket> opened = node::open_tcp_socket(dialler->get_executor(), tcp::v4());
  if (!opened.ok()) co_return;
  auto target = std::make_shared<tcp::socket>(std::move(*opened));
  if (shared->link.from) {
    std::error_code bind_error;
    target->bind({*shared->link.from, 0}, bind_error);
    if (bind_error) co_return;
  }
  auto [connect_error] = co_await target->async_connect(shared->target, kAsTuple);
  if (connect_error) co_return;
  auto relayed = std::make_shared<Relayed>();
  relayed->dialler = std::move(dialler);
  relayed->target = std::move(target);
  relayed->cut_at = cut_at;
  relayed->index = shared->forwarded.size();
  shared->forwarded.push_back(0);
  shared->connections.push_back(relayed);
  auto [to_target, from_dialler] = HeldBytes::create();
  auto [to_dialler, from_target] = HeldBytes::create();
  const std::chrono::milliseconds delay = shared->link.delay;
  using asio::experimental::awaitable_operators::operator&&;
  co_await (hold(relayed->dialler, std::move(to_target), delay) &&
            dialler_to_target(shared, relayed, std::move(from_dialler)) &&
            hold(relayed->target, std::move(to_dialler), delay) &&
            target_to_dialler(relayed, std::move(from_target)));
}

asio::awaitable<void> accept_loop(std::shared_ptr<Shared> shared) {
  for (;;) {
    auto dialler = std::make_shared<tcp::socket>(shared->acceptor.get_executor());
    auto [error] = co_await shared->acceptor.async_accept(*dialler, kAsTuple);
    if (error) co_return;
    std::optional<std::uint64_t> cut_at = std::exchange(shared->next_cut, std::nullopt);
    async::spawn(shared->acceptor.get_executor(), "relay connection",
                 relay_connection(shared, std::move(dialler), cut_at));
  }
}

}  // namespace

TcpRelay::TcpRelay(asio::io_context& io, asio::ip::tcp::endpoint target, RelayLink link) {
  Result<tcp::acceptor> listener = node::bind_listener(io.get_executor(), 0);
  if (!listener.ok()) throw std::runtime_error(listener.status().to_string());
  shared_ = std::make_shared<Shared>(std::move(*listener));
  shared_->target = target;
  shared_->link = std::move(link);
  async::spawn(io.get_executor(), "relay", accept_loop(shared_));
}

TcpRelay::~TcpRelay() {
  std::error_code ignored;
  shared_->acceptor.close(ignored);
  for (const std::weak_ptr<Relayed>& weak : shared_->connections) {
    if (std::shared_ptr<Relayed> relayed = weak.lock()) {
      relayed->dialler->close(ignored);
      relayed->target->close(ignored);
    }
  }
}

asio::ip::tcp::endpoint TcpRelay::address() const {
  return {asio::ip::make_address_v4("127.0.0.1"), shared_->acceptor.local_endpoint().port()};
}

void TcpRelay::cut_next_after(std::uint64_t bytes) { shared_->next_cut = bytes; }

std::vector<std::uint64_t> TcpRelay::forwarded() const { return shared_->forwarded; }

}  // namespace vq::node::testing
