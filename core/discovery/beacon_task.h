// The beacon task: makes this device visible on the LAN without DNS-SD and finds the others
// the same way, with the beacon datagram of beacon.h on one UDP socket.
//
// It sends a burst of three beacons asking for answers (at once, then after 1 s and 2 s more),
// then one about every minute (60 s plus a random 0-5 s); one more at once for each
// BeaconCommand::Update; a goodbye to every destination at BeaconCommand::Stop. Each beacon
// goes to every destination: the configured targets and, with broadcasts on, 255.255.255.255
// and the directed broadcast address of each IPv4 interface (the limited broadcast leaves by
// one interface only), at the socket's port, in ascending order of address.
//
// It reads the beacons of other devices on the same socket and reports each accepted one: a
// goodbye as DiscoveryEvent::Bye with the address it came from, any other as
// DiscoveryEvent::Seen, saying whether that address is on the link of the interface the beacon
// came in by (on_link.h: the interface from IP_PKTINFO, its subnets from the interface list,
// read again when a second old). It answers a hello straight back to where it came from, at
// most once a second per device at a source address, kDevicesPerSource times a second per
// source address and beacon_answers_per_gap times a second in all, so that forged sources, one
// or thousands, cannot make it flood a victim. A datagram of more
// than 2048 bytes is dropped whole (the kernel would cut it silently).
//
// It waits for the first of a datagram, its timer and a command, and handles one of those
// ready at a time, starting its check at a random one of the three. It ends after a stop's
// goodbye, or at once (without goodbye) when its command channel closes.
//
// Threads: the socket's executor, which must be the node's.
#ifndef VQ_CORE_DISCOVERY_BEACON_TASK_H_
#define VQ_CORE_DISCOVERY_BEACON_TASK_H_

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/udp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/node/discovery.h"
#include "core/node/tuning.h"
#include "core/platform/interfaces.h"

namespace vq::discovery {

// An IPv4 UDP socket bound to 0.0.0.0 and `port` (0: any free port), with address reuse,
// broadcasts and IP_PKTINFO on, non-blocking and close-on-exec. Fails with the system's error.
Result<asio::ip::udp::socket> open_beacon_socket(const asio::any_io_executor& executor,
                                                 std::uint16_t port);

// The destinations of one round of beacons: `targets`, and with `broadcast` 255.255.255.255
// and the broadcast address of each interface address that is not 127.x.x.x, all at `port`;
// each once, IPv4 before IPv6, each family by address bytes, then port (then, for IPv6, flow
// information and scope). Without an interface list, only the limited broadcast is added.
std::vector<asio::ip::udp::endpoint> beacon_destinations(
    const std::vector<asio::ip::udp::endpoint>& targets, std::uint16_t port, bool broadcast,
    const Result<std::vector<platform::InterfaceAddress>>& interfaces);

// Whether a hello of device `id` from an address may be answered now: at most once per `gap`
// per device at that address, kDevicesPerSource times per `gap` per address, and `per_gap`
// times in each `gap` in all. A device that starts at an address just answered, another user's
// or the same host's under a new id, thus hears its answer at once rather than with its next
// hello, while a victim named as the source of forged hellos gets a few answers a second at
// most. Remembers at most kMaxSources addresses, forgetting the one answered longest ago to
// make room: past that the total alone holds. One user at a time.
class AnswerLimit {
 public:
  static constexpr std::size_t kMaxSources = 256;
  // A sound host runs one device, a few when several users share it; devices that start
  // there one after another (an app reinstalled, users taking turns) come a few hundred
  // milliseconds apart at the fastest. Eight leaves them room and half the total to other
  // addresses, and an answer is about the size of the hello that asked for it: a victim
  // named as the source of forged hellos gets eight such a second at most.
  static constexpr std::size_t kDevicesPerSource = 8;

  AnswerLimit(std::chrono::steady_clock::duration gap, std::size_t per_gap)
      : gap_(gap), per_gap_(per_gap) {}

  // True, and notes the answer, when `id` at `source` got none within the gap before `now`,
  // and neither that source's answers nor the gap's in all are spent.
  bool allow(const asio::ip::address& source, const std::string& id,
             std::chrono::steady_clock::time_point now);

 private:
  struct Answer {
    std::chrono::steady_clock::time_point at;
    std::string id;
  };

  std::chrono::steady_clock::duration gap_;
  std::size_t per_gap_;
  std::chrono::steady_clock::time_point window_start_{};  // of the current gap's answers
  std::size_t window_answers_ = 0;
  // Per address, its answers within the gap, oldest first.
  std::map<asio::ip::address, std::vector<Answer>> answered_;
};

// What the task runs with.
struct BeaconTaskStart {
  asio::ip::udp::socket socket;  // from open_beacon_socket
  std::vector<asio::ip::udp::endpoint> targets;
  node::Announcement announcement;
  node::DiscoveryEvents::Sender events;
  std::uint16_t beacon_port = 0;  // the socket's port: every broadcast goes to it
  bool broadcast = true;
  node::BeaconCommands::Receiver commands;
  node::Tuning tuning;  // the beacon's schedule and its answer limit
};

asio::awaitable<void> beacon_task(BeaconTaskStart start);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_BEACON_TASK_H_
