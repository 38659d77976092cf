/*
 * Runs the Mdns state machines on a thread of their own and feeds them from one poll loop. Public
 * calls only append a command to commands_ under mutex_ and bump the eventfd; run swaps the queue
 * out, applies each command, reads a bounded batch of datagrams, refreshes the interface set on
 * netlink notices (or on a timer when netlink could not be opened), then runs timers. Each turn
 * begins by sending what the machines queued and routing browse events to the callbacks stored for
 * their type. After an Exit, run withdraws every service, sends the goodbyes, sets ended_ so that
 * post refuses further commands, and answers every leftover command.
 */
#include "core/discovery/mdns_thread.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/discovery/mdns.h"
#include "core/platform/interfaces.h"
#include "core/platform/random.h"

namespace vq::discovery {
namespace {

using namespace std::chrono_literals;

// Without netlink notices the interface list is read again this often.
constexpr auto kInterfaceRecheck = 30s;
// Datagrams read in one go before commands and timers get their turn.
constexpr int kDatagramsPerTurn = 256;

// A socket told of every change of links and IPv4 addresses; none when the system refuses.
platform::Fd open_netlink() {
  // Non-blocking so that drain can empty it without waiting; the groups ask for notices of links
  // and of IPv4 addresses.
  platform::Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd.valid()) return fd;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
  // A socket that cannot receive the notices would never report, so it is dropped and run falls
  // back to rechecking on a timer.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return platform::Fd();
  }
  return fd;
}

// Reads and drops what waits in `fd`: the notices only say that something changed.
void drain(int fd) {
  char buffer[8192];
  // Keeps reading while recv returns data or is interrupted; once the non-blocking socket is
  // empty, the failed recv ends the loop.
  while (::recv(fd, buffer, sizeof buffer, 0) > 0 || errno == EINTR) {
  }
}

std::uint64_t random_seed() {
  std::uint64_t seed = 0;
  platform::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(&seed), sizeof seed));
  return seed;
}

// The function-local static builds the shared status once, on first use, and C++ makes that
// construction thread-safe.
const Status& stopped() {
  static const Status status = Status::error("the mDNS responder has stopped");
  return status;
}

}  // namespace

MdnsThread::MdnsThread(MdnsSocket socket, platform::Fd wake, platform::Fd netlink)
    : socket_(std::move(socket)), wake_(std::move(wake)), netlink_(std::move(netlink)) {}

Result<std::unique_ptr<MdnsThread>> MdnsThread::start(std::uint16_t port) {
  Result<MdnsSocket> socket = MdnsSocket::open(port);
  if (!socket.ok()) return socket.status();
  // post writes to this eventfd to wake the poll loop; without it the thread could sleep until its
  // next timer while commands wait.
  platform::Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake.valid()) return Status::os(errno).wrap("could not start the mDNS thread");
  std::unique_ptr<MdnsThread> t(
      new MdnsThread(*std::move(socket), std::move(wake), open_netlink()));
  try {
    // The lambda holds a raw pointer; the object outlives the thread because the destructor joins
    // it before any member is destroyed. If starting throws, t is destroyed with no joinable
    // thread.
    t->thread_ = std::thread([self = t.get()] { self->run(); });
  } catch (const std::system_error& e) {
    return Status::os(e.code().value()).wrap("could not start the mDNS thread");
  }
  return t;
}

MdnsThread::~MdnsThread() {
  if (!thread_.joinable()) return;
  // This Exit has an empty done, which run skips. If the thread has already ended, post refuses it
  // and join returns at once.
  post(Exit{});
  thread_.join();
}

bool MdnsThread::register_service(ServiceRecord record, Done done) {
  return post(Register{std::move(record), std::move(done)});
}

bool MdnsThread::unregister(std::string key, Done done) {
  return post(Unregister{std::move(key), std::move(done)});
}

bool MdnsThread::browse(DnsName type, OnEvent on_event, OnEnd on_end) {
  return post(Browse{std::move(type), std::move(on_event), std::move(on_end)});
}

bool MdnsThread::exit(OnEnd done) { return post(Exit{std::move(done)}); }

// ended_ is checked and the command queued in one locked section, so each command is either taken
// before run's final sweep of commands_ or refused with false; the eventfd write happens after the
// lock is released.
bool MdnsThread::post(Command command) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    commands_.push_back(std::move(command));
  }
  std::uint64_t one = 1;
  // A full counter still wakes the thread, which is all that is asked of it.
  static_cast<void>(::write(wake_.get(), &one, sizeof one));
  return true;
}

void MdnsThread::run() {
  Mdns mdns(random_seed());
  std::vector<MdnsInterface> interfaces;
  std::map<std::string, std::vector<Browse>> browses;  // by the type's name_key
  std::vector<OnEnd> exit_answers;
  std::deque<Command> after_exit;  // taken with the exit: answered as stopped
  bool exiting = false;

  // Leaves the groups of interfaces that are gone, joins new ones and removes from `next` any it
  // could not join, so Mdns is told only of interfaces the socket listens on. A failed listing
  // keeps the current set.
  auto refresh_interfaces = [&](Instant now) {
    Result<std::vector<platform::InterfaceAddress>> list = platform::ipv4_interfaces();
    if (!list.ok()) return;
    std::vector<MdnsInterface> next = mdns_interfaces(*list);
    for (const MdnsInterface& old : interfaces) {
      bool kept = std::any_of(next.begin(), next.end(),
                              [&old](const MdnsInterface& i) { return i.index == old.index; });
      if (!kept) static_cast<void>(socket_.leave(old.index));
    }
    std::erase_if(next, [&](const MdnsInterface& i) {
      bool known = std::any_of(interfaces.begin(), interfaces.end(),
                               [&i](const MdnsInterface& old) { return old.index == i.index; });
      return !known && !socket_.join(i.index).ok();
    });
    // Mdns hears only of a real change; the comparison covers addresses too, so an address added
    // to a known interface still counts.
    if (next == interfaces) return;
    interfaces = std::move(next);
    mdns.set_interfaces(now, interfaces);
  };
  // Register and Unregister answer at once with the responder's result; each Browse is stored
  // under its type's name_key, so two browses of one type both get its events. Exit only stops the
  // loop; its done runs after the goodbyes.
  auto apply = [&](Instant now, Command& command) {
    if (auto* r = std::get_if<Register>(&command)) {
      r->done(mdns.responder().add(now, std::move(r->record)));
    } else if (auto* u = std::get_if<Unregister>(&command)) {
      u->done(mdns.responder().remove(u->key));
    } else if (auto* b = std::get_if<Browse>(&command)) {
      mdns.browser().browse(now, b->type);
      browses[name_key(b->type)].push_back(std::move(*b));
    } else if (auto* e = std::get_if<Exit>(&command)) {
      exiting = true;
      exit_answers.push_back(std::move(e->done));
    }
  };
  auto flush = [&] {
    for (const OutgoingPacket& p : mdns.take_packets()) {
      // A packet that cannot leave (an interface gone this instant, a full buffer) is lost as
      // a datagram on the wire would be.
      static_cast<void>(socket_.send(p));
    }
    for (BrowseEvent& e : mdns.browser().take_events()) {
      // Each event carries its type as text, parsed back into a name so that name_key matches the
      // key the browse was stored under; an event whose type fails to parse or that no browse
      // asked for is dropped.
      const std::string& type =
          std::visit([](const auto& v) -> const std::string& { return v.type; }, e.value);
      Result<DnsName> type_name = name_from_text(type);
      if (!type_name.ok()) continue;
      auto it = browses.find(name_key(*type_name));
      if (it == browses.end()) continue;
      for (Browse& b : it->second) b.on_event(e);
    }
  };

  Instant now = MdnsClock::now();
  refresh_interfaces(now);
  Instant recheck = now + kInterfaceRecheck;
  std::vector<std::uint8_t> buffer;
  while (!exiting) {
    flush();
    std::optional<Instant> next = mdns.next_wakeup();
    // Without netlink the recheck time takes part in the timeout like any timer.
    if (!netlink_.valid() && (!next || recheck < *next)) next = recheck;
    int timeout = -1;
    if (next) {
      // ceil rounds up so that poll does not return just before the timer is due; the clamp turns
      // an overdue timer into 0 and caps a far one at an hour so that it fits poll's int.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - MdnsClock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(wait.count(), 0, 3'600'000));
    }
    pollfd fds[3] = {
        {socket_.fd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {netlink_.get(), POLLIN, 0}};
    // Without netlink only the first two entries are passed to poll.
    int ready = ::poll(fds, netlink_.valid() ? 3 : 2, timeout);
    now = MdnsClock::now();
    if (ready < 0 && errno != EINTR) break;  // nothing to wait on can be fixed from here
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      // Reading resets the eventfd counter; the queue is swapped out under the lock so that the
      // commands and their callbacks run without holding it.
      static_cast<void>(::read(wake_.get(), &count, sizeof count));
      std::deque<Command> taken;
      {
        std::lock_guard lock(mutex_);
        taken.swap(commands_);
      }
      for (Command& c : taken) {
        // Commands behind an Exit in the same batch are not applied; they are answered after
        // shutdown.
        if (exiting) {
          after_exit.push_back(std::move(c));
        } else {
          apply(now, c);
        }
      }
    }
    if (netlink_.valid() && (fds[2].revents & POLLIN) != 0) {
      drain(netlink_.get());
      refresh_interfaces(now);
    }
    if (!netlink_.valid() && now >= recheck) {
      refresh_interfaces(now);
      recheck = now + kInterfaceRecheck;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      // The cap keeps a stream of datagrams from starving commands and timers; datagrams left over
      // keep POLLIN set for the next turn. A receive error ends the batch.
      for (int i = 0; i < kDatagramsPerTurn; ++i) {
        Result<std::optional<Received>> got = socket_.receive(buffer);
        if (!got.ok() || !*got) break;
        mdns.on_datagram(now, **got, buffer);
      }
    }
    // Runs every turn, whatever woke poll; Mdns decides what is due at `now`.
    mdns.on_timer(now);
  }

  // Withdrawing every service before the last flush lets the goodbyes leave while the socket is
  // still open.
  mdns.responder().remove_all();
  flush();
  {
    // Setting ended_ and sweeping commands_ under one lock means every command post accepted is
    // answered below.
    std::lock_guard lock(mutex_);
    ended_ = true;
    for (Command& c : commands_) after_exit.push_back(std::move(c));
    commands_.clear();
  }
  for (Command& c : after_exit) {
    if (auto* r = std::get_if<Register>(&c)) r->done(stopped());
    if (auto* u = std::get_if<Unregister>(&c)) u->done(stopped());
    // A Browse taken after the exit never started, so only its on_end runs.
    if (auto* b = std::get_if<Browse>(&c)) b->on_end();
    if (auto* e = std::get_if<Exit>(&c)) exit_answers.push_back(std::move(e->done));
  }
  // Every started browse hears its end before any exit callback runs.
  for (auto& [type, list] : browses) {
    for (Browse& b : list) b.on_end();
  }
  for (OnEnd& done : exit_answers) {
    // The destructor's Exit carries an empty done, hence the check.
    if (done) done();
  }
}

}  // namespace vq::discovery
