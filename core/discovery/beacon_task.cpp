/*
 * Runs the discovery beacon loop on one IPv4 UDP socket. Beaconing holds all the state. Its run
 * loop waits until a datagram is readable, the timer's deadline has passed, or a command is held,
 * then handles one of these per pass. The first three timer beacons ask for an answer, spaced by
 * the burst gaps, then by the interval plus random jitter. Each round goes to the targets and,
 * when broadcasting, to the limited broadcast and each non-loopback interface's broadcast address.
 * Received beacons become Seen or Bye events, and hellos are answered within AnswerLimit's bounds.
 */
#include "core/discovery/beacon_task.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "core/discovery/beacon.h"
#include "core/discovery/on_link.h"
#include "core/discovery/udp_socket.h"
#include "core/platform/fd.h"
#include "core/platform/random.h"
#include "core/secure/peer_socket.h"

namespace vq::discovery {
namespace {

using asio::ip::udp;
using Clock = std::chrono::steady_clock;
using Datagram = std::array<std::uint8_t, kMaxBeaconBytes>;

// Each awaited operation yields its error code in a tuple instead of throwing. A failed send or
// wait is therefore passed over rather than ending the coroutine.
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);
// The interface list is read again for a datagram once this old: a flood costs one read a
// second, and an address that comes up counts within a second.
constexpr auto kInterfaceListAge = std::chrono::seconds(1);

// The order in which a round of beacons visits its destinations.
struct DestinationOrder {
  // Orders IPv4 before IPv6, then by address bytes, port and scope id. IPv4 bytes fill the first 4
  // of 16, the rest zero. Endpoints with equal keys count as one destination.
  static auto key(const udp::endpoint& e) {
    const asio::ip::address a = e.address();
    std::array<unsigned char, 16> bytes{};
    std::uint32_t scope = 0;
    if (a.is_v4()) {
      auto v4 = a.to_v4().to_bytes();
      std::copy(v4.begin(), v4.end(), bytes.begin());
    } else {
      bytes = a.to_v6().to_bytes();
      scope = a.to_v6().scope_id();
    }
    return std::make_tuple(a.is_v6(), bytes, e.port(), scope);
  }
  bool operator()(const udp::endpoint& x, const udp::endpoint& y) const { return key(x) < key(y); }
};

// Whether a datagram waits in `socket`, without taking it. A pending socket error is cleared
// on the way, or waiting for the socket would wake at once again and again.
bool readable(udp::socket& socket) {
  pollfd fd{socket.native_handle(), POLLIN, 0};
  // A zero timeout returns at once. Both a poll error and nothing pending count as not readable.
  if (::poll(&fd, 1, 0) <= 0) return false;
  if ((fd.revents & POLLERR) != 0) {
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(fd.fd, SOL_SOCKET, SO_ERROR, &error, &size);
  }
  return (fd.revents & POLLIN) != 0;
}

// Seeds the generator that picks the order of checks in run and the jitter in on_timer.
std::uint64_t random_seed() {
  std::uint64_t seed = 0;
  platform::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed));
  return seed;
}

// The task's state between passes of its loop.
class Beaconing {
 public:
  // s_ is declared first, so it is built before timer_ and answers_, which read it. The timer
  // shares the socket's executor.
  explicit Beaconing(BeaconTaskStart start)
      : s_(std::move(start)),
        timer_(s_.socket.get_executor()),
        random_(random_seed()),
        answers_(s_.tuning.beacon_answer_gap, s_.tuning.beacon_answers_per_gap) {}

  asio::awaitable<void> run();

 private:
  asio::awaitable<void> send_all(bool hello, bool goodbye);
  asio::awaitable<void> on_timer();
  asio::awaitable<void> on_datagram();
  // Handles the command taken; false when the task is to end.
  asio::awaitable<bool> on_command();
  // The subnets of interface `index`, from a list at most kInterfaceListAge old.
  std::vector<Ipv4Subnet> link_of(int index);

  BeaconTaskStart s_;
  asio::steady_timer timer_;
  std::mt19937_64 random_;
  AnswerLimit answers_;
  Datagram buffer_{};
  // Also indexes beacon_burst_gaps and decides whether a timer beacon asks for an answer.
  std::uint64_t sent_ = 0;  // timer beacons since the start or the last reannounce
  // Starts at now, so the first pass sends a beacon at once.
  Clock::time_point next_ = Clock::now();
  std::optional<node::BeaconCommand> held_;             // taken from the channel, not handled yet
  std::vector<platform::InterfaceAddress> interfaces_;  // empty when the list cannot be read
  // nullopt until the first read, so the first datagram always reads the list.
  std::optional<Clock::time_point> interfaces_read_;
};

asio::awaitable<void> Beaconing::run() {
  using asio::experimental::awaitable_operators::operator||;
  for (;;) {
    // A command is taken once and held until handled, so a pass spent on a datagram or the timer
    // does not lose it.
    if (!held_) held_ = s_.commands.try_recv();
    // The third entry is also true when the channel is closed with nothing held. on_command then
    // ends the task.
    const bool ready[3] = {readable(s_.socket), Clock::now() >= next_,
                           held_.has_value() || s_.commands.closed()};
    if (!ready[0] && !ready[1] && !ready[2]) {
      timer_.expires_at(next_);
      // The first of the three to complete ends the wait, and operator|| cancels the others. The
      // result is ignored, and the loop checks readiness afresh.
      auto first = s_.socket.async_wait(udp::socket::wait_read, kAwait) ||
                   timer_.async_wait(kAwait) || s_.commands.ready();
      co_await std::move(first);
      continue;
    }
    // One thing per pass, the check starting at a random one, so none starves the others.
    int start = static_cast<int>(random_() % 3);
    for (int k = 0; k < 3; ++k) {
      int which = (start + k) % 3;
      if (!ready[which]) continue;
      if (which == 0) {
        co_await on_datagram();
      } else if (which == 1) {
        co_await on_timer();
      } else if (!co_await on_command()) {
        co_return;
      }
      break;
    }
  }
}

asio::awaitable<void> Beaconing::send_all(bool hello, bool goodbye) {
  // Built once per round, so every destination gets the same bytes.
  const std::string datagram = write_beacon(s_.announcement, hello, goodbye);
  // The interface list is read only when broadcasting. Otherwise an empty list is passed, and no
  // interface adds a destination.
  Result<std::vector<platform::InterfaceAddress>> interfaces =
      s_.broadcast ? platform::ipv4_interfaces()
                   : Result<std::vector<platform::InterfaceAddress>>(
                         std::vector<platform::InterfaceAddress>{});
  for (const udp::endpoint& to :
       beacon_destinations(s_.targets, s_.beacon_port, s_.broadcast, interfaces)) {
    // A destination that cannot be reached does not keep the others from their beacon.
    co_await s_.socket.async_send_to(asio::buffer(datagram), to, kAwait);
  }
}

asio::awaitable<void> Beaconing::on_timer() {
  // While sent_ is 0, 1 or 2, the beacon asks peers to answer at once.
  co_await send_all(sent_ < 3, false);
  Clock::time_point now = Clock::now();
  // Example: with two burst gaps, sent_ 0 waits gaps[0] and sent_ 1 waits gaps[1]. From sent_ 2
  // on, the wait is the interval plus jitter.
  if (sent_ < s_.tuning.beacon_burst_gaps.size()) {
    next_ = now + s_.tuning.beacon_burst_gaps[sent_];
  } else {
    std::int64_t jitter = s_.tuning.beacon_jitter.count();
    // The count is added as milliseconds: a count of 500 adds 0 to 499 ms. A count of zero or less
    // adds nothing.
    std::uniform_int_distribution<std::int64_t> delay(0, jitter > 0 ? jitter - 1 : 0);
    next_ = now + s_.tuning.beacon_interval + std::chrono::milliseconds(delay(random_));
  }
  ++sent_;
}

asio::awaitable<bool> Beaconing::on_command() {
  // Nothing is held here only when the channel is closed.
  if (!held_) co_return false;  // every sender is gone: end without a goodbye
  node::BeaconCommand command = std::move(*held_);
  held_.reset();
  if (auto* update = std::get_if<node::BeaconCommand::Update>(&command.value)) {
    s_.announcement = std::move(update->announcement);
    // The new announcement goes out at once rather than at the next timer beacon, without asking
    // for answers.
    co_await send_all(false, false);
  } else if (std::holds_alternative<node::BeaconCommand::Reannounce>(command.value)) {
    // Restarts the burst. The next pass finds the deadline reached and sends a beacon that asks
    // for answers.
    sent_ = 0;
    next_ = Clock::now();
  } else if (auto* stop = std::get_if<node::BeaconCommand::Stop>(&command.value)) {
    co_await send_all(false, true);
    // done is signalled only after the goodbye's send has completed, whether or not it succeeded.
    std::move(stop->done).send(std::monostate{});
    co_return false;
  }
  co_return true;
}

std::vector<Ipv4Subnet> Beaconing::link_of(int index) {
  Clock::time_point now = Clock::now();
  // The list is read at most once per kInterfaceListAge. A failed read keeps an empty list, giving
  // no subnets until the next read.
  if (!interfaces_read_ || now - *interfaces_read_ >= kInterfaceListAge) {
    Result<std::vector<platform::InterfaceAddress>> list = platform::ipv4_interfaces();
    interfaces_ = list.ok() ? *std::move(list) : std::vector<platform::InterfaceAddress>{};
    interfaces_read_ = now;
  }
  // index is the interface the datagram arrived on.
  return subnets_of(interfaces_, index);
}

asio::awaitable<void> Beaconing::on_datagram() {
  Result<std::optional<Arrival>> got = receive_datagram(s_.socket.native_handle(), buffer_);
  // A size above the buffer means the datagram was longer than kMaxBeaconBytes; it is dropped
  // unread.
  if (!got.ok() || !*got || (*got)->size > buffer_.size()) co_return;
  const Arrival arrival = **got;
  std::optional<Beacon> beacon =
      parse_beacon(std::string_view(reinterpret_cast<const char*>(buffer_.data()), arrival.size));
  if (!beacon || !is_acceptable(*beacon, s_.announcement.id)) co_return;
  // The socket is IPv4, so the source is an IPv4 address.
  asio::ip::address source{asio::ip::address_v4(arrival.source)};
  // A goodbye gives only a Bye event: no sighting and no answer, even with hi set.
  if (beacon->bye) {
    s_.events.send(node::DiscoveryEvent{node::DiscoveryEvent::Bye{beacon->id, source}});
    co_return;
  }
  node::Sighting seen;
  seen.id = beacon->id;
  seen.name = std::move(beacon->name);
  seen.tech = std::move(beacon->tech);
  seen.os = std::move(beacon->os);
  seen.ver = std::move(beacon->ver);
  seen.port = beacon->port;
  seen.dev = beacon->dev;
  seen.addr = source;
  seen.via_mdns = false;
  // Whether the sender's address lies in a subnet of the interface the datagram came in on.
  seen.on_link = is_on_link(arrival.source, link_of(arrival.interface));
  // The engine may be gone already; the answer is owed all the same.
  s_.events.send(node::DiscoveryEvent{node::DiscoveryEvent::Seen{std::move(seen)}});
  // Only a hello is answered, and only within AnswerLimit's bounds.
  if (!beacon->hi || !answers_.allow(source, beacon->id, Clock::now())) co_return;
  const std::string reply = write_beacon(s_.announcement, false, false);
  // The answer goes to the sender's own port and never asks for an answer itself, so two devices
  // cannot answer each other endlessly.
  co_await s_.socket.async_send_to(asio::buffer(reply), udp::endpoint(source, arrival.source_port),
                                   kAwait);
}

}  // namespace

Result<udp::socket> open_beacon_socket(const asio::any_io_executor& executor, std::uint16_t port) {
  // SO_REUSEADDR lets other sockets that set it bind the same port. SO_BROADCAST allows sends to
  // broadcast addresses. IP_PKTINFO makes the arrival interface available to receive_datagram.
  Result<platform::Fd> fd = open_udp_socket(
      port,
      {{SOL_SOCKET, SO_REUSEADDR, 1}, {SOL_SOCKET, SO_BROADCAST, 1}, {IPPROTO_IP, IP_PKTINFO, 1}});
  if (!fd.ok()) return fd.status();
  udp::socket socket(executor);
  std::error_code ec;
  socket.assign(udp::v4(), fd->get(), ec);
  if (ec) return secure::status_of(ec);
  // Released only after assign succeeded. An earlier return leaves the descriptor with fd.
  fd->release();  // the socket owns it now
  // Non-blocking, so poll and reads on the native handle never stall the executor's thread.
  socket.non_blocking(true, ec);
  if (ec) return secure::status_of(ec);
  return socket;
}

std::vector<udp::endpoint> beacon_destinations(
    const std::vector<udp::endpoint>& targets, std::uint16_t port, bool broadcast,
    const Result<std::vector<platform::InterfaceAddress>>& interfaces) {
  // The set merges targets and broadcast addresses that coincide. The result comes out in
  // DestinationOrder.
  std::set<udp::endpoint, DestinationOrder> set(targets.begin(), targets.end());
  if (broadcast) {
    // The limited broadcast is added even when the interface list could not be read.
    set.emplace(asio::ip::address_v4::broadcast(), port);
    if (interfaces.ok()) {
      for (const platform::InterfaceAddress& i : *interfaces) {
        // Skips loopback addresses and interfaces with no broadcast address.
        if (i.address[0] == 127 || !i.broadcast) continue;
        set.emplace(asio::ip::address_v4(*i.broadcast), port);
      }
    }
  }
  return {set.begin(), set.end()};
}

bool AnswerLimit::allow(const asio::ip::address& source, const std::string& id,
                        std::chrono::steady_clock::time_point now) {
  // An answer is old once gap_ has passed since it was given.
  auto old = [&](const Answer& a) { return now - a.at >= gap_; };
  auto it = answered_.find(source);
  if (it != answered_.end()) {
    std::erase_if(it->second, old);
    bool answered = std::any_of(it->second.begin(), it->second.end(),
                                [&](const Answer& a) { return a.id == id; });
    // Per source, old answers are dropped first. An id answered within gap_, or a source that
    // already has kDevicesPerSource live answers, is refused before the window is counted.
    if (answered || it->second.size() >= kDevicesPerSource) return false;
  }
  // One window across all sources allows per_gap_ answers per gap_. It restarts at the first
  // request after gap_ has elapsed.
  if (now - window_start_ >= gap_) {
    window_start_ = now;
    window_answers_ = 0;
  }
  if (window_answers_ >= per_gap_) return false;
  ++window_answers_;
  if (it == answered_.end()) {
    // When the table is full, sources whose answers are all old go first, including any with no
    // answers.
    if (answered_.size() >= kMaxSources) {
      std::erase_if(answered_, [&](const auto& entry) {
        return std::all_of(entry.second.begin(), entry.second.end(), old);
      });
    }
    if (answered_.size() >= kMaxSources) {
      // If the table is still full, the source with the oldest last answer is evicted. Every entry
      // left holds a live answer, and answers are appended in time order, so back() is each
      // entry's latest.
      answered_.erase(std::min_element(
          answered_.begin(), answered_.end(),
          [](const auto& a, const auto& b) { return a.second.back().at < b.second.back().at; }));
    }
    it = answered_.emplace(source, std::vector<Answer>{}).first;
  }
  // Recorded only when allowed, so refusals never fill the table.
  it->second.push_back({now, id});
  return true;
}

asio::awaitable<void> beacon_task(BeaconTaskStart start) {
  Beaconing beaconing(std::move(start));
  // Beaconing lives in this coroutine's frame until run returns.
  co_await beaconing.run();
}

}  // namespace vq::discovery
