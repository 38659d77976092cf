#include "core/node/tcp_relay.h"

#include <algorithm>
#include <array>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <functional>
#include <stdexcept>
#include <utility>

#include "core/async/as_tuple.h"
#include "core/async/notify.h"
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

// Bytes read from one end of a connection, to be passed on to the other at `due`; none: the
// end of that direction.
struct Held {
  std::chrono::steady_clock::time_point due;
  std::vector<std::uint8_t> bytes;
};
using HeldBytes = async::UnboundedChannel<Held>;

// The bytes one direction holds at most, as a TCP window would: its sender cannot run further
// ahead of what is passed on.
constexpr std::size_t kWindow = 65536;

// What the two ends of one direction share besides the bytes held.
struct Direction {
  std::size_t held = 0;  // bytes read and not yet passed on
  bool writer_gone = false;
  async::Notify drained;  // bytes passed on, or the writer gone
};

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

// Reads `from` while the window has room until it ends, handing each read to `out` to be
// passed on `delay` later, and then the end as late.
asio::awaitable<void> hold(Socket from, HeldBytes::Sender out, std::shared_ptr<Direction> direction,
                           std::chrono::milliseconds delay) {
  std::array<std::uint8_t, kWindow> buffer{};
  for (;;) {
    while (direction->held == kWindow && !direction->writer_gone) {
      co_await direction->drained.wait();
    }
    if (direction->writer_gone) co_return;
    auto [error, n] = co_await from->async_read_some(
        asio::buffer(buffer.data(), kWindow - direction->held), kAsTuple);
    Held held{std::chrono::steady_clock::now() + delay, {}};
    if (!error) held.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    direction->held += held.bytes.size();
    out.send(std::move(held));
    if (error) co_return;
  }
}

// Passes on to `to` what `in` holds, each read once it is due, until its end comes or a write
// fails; then ends that direction. `pass` says how much of each read goes on (after a cut:
// none), `passed` hears how much went.
asio::awaitable<void> pass_on(HeldBytes::Receiver in, std::shared_ptr<Direction> direction,
                              Socket to, std::function<std::size_t(std::size_t)> pass,
                              std::function<void(std::size_t)> passed) {
  asio::steady_timer due(to->get_executor());
  while (std::optional<Held> held = co_await in.recv()) {
    if (held->due > std::chrono::steady_clock::now()) {
      due.expires_at(held->due);
      co_await due.async_wait(kAsTuple);
    }
    if (held->bytes.empty()) break;
    if (const std::size_t going = pass(held->bytes.size()); going > 0) {
      auto [write_error, written] =
          co_await asio::async_write(*to, asio::buffer(held->bytes.data(), going), kAsTuple);
      if (write_error) break;
      passed(written);
    }
    direction->held -= held->bytes.size();
    direction->drained.notify();
  }
  direction->writer_gone = true;
  direction->drained.notify();
  std::error_code ignored;
  to->shutdown(tcp::socket::shutdown_send, ignored);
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
  // The dialler's bytes go on up to a cut, if one is set; after it, both directions swallow
  // what still comes until their ends close.
  auto up_to_cut = [relayed](std::size_t n) -> std::size_t {
    if (relayed->cut) return 0;
    if (!relayed->cut_at) return n;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(n, *relayed->cut_at - relayed->forwarded));
  };
  auto counted = [shared, relayed](std::size_t n) {
    relayed->forwarded += n;
    shared->forwarded[relayed->index] = relayed->forwarded;
    if (relayed->cut_at && relayed->forwarded == *relayed->cut_at) relayed->break_off();
  };
  auto unless_cut = [relayed](std::size_t n) -> std::size_t { return relayed->cut ? 0 : n; };
  auto [to_target, from_dialler] = HeldBytes::create();
  auto [to_dialler, from_target] = HeldBytes::create();
  auto upstream = std::make_shared<Direction>();
  auto downstream = std::make_shared<Direction>();
  const std::chrono::milliseconds delay = shared->link.delay;
  using asio::experimental::awaitable_operators::operator&&;
  co_await (hold(relayed->dialler, std::move(to_target), upstream, delay) &&
            pass_on(std::move(from_dialler), upstream, relayed->target, up_to_cut, counted) &&
            hold(relayed->target, std::move(to_dialler), downstream, delay) &&
            pass_on(std::move(from_target), downstream, relayed->dialler, unless_cut,
                    [](std::size_t) {}));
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
