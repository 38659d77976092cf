// The mDNS browse task: turns what the browser resolves of other devices'
// "_parcelwick2._tcp.local." records into discovery events for the engine.
//
// A resolved record is reported as DiscoveryEvent::Seen when it passes these checks, in order,
// and dropped silently otherwise: TXT "proto" read as a decimal number ("+" allowed, nothing
// else) is 2; TXT "id" is 1 to 64 bytes and not this device's; the record has an IPv4 address
// outside 127.0.0.0/8 (the first is taken: the browser lists first an address its host sent
// itself, and only addresses on the link, so the sighting is on the link). "dn", "tech", "os",
// "ver" default to empty, "dev"
// is "phone" or else computer. TXT keys are found without regard to case; a value that is not
// UTF-8 reads as empty. A record that goes away is reported as DiscoveryEvent::Lost with the
// id it was last reported with, once.
#ifndef VQ_CORE_DISCOVERY_MDNS_BROWSE_TASK_H_
#define VQ_CORE_DISCOVERY_MDNS_BROWSE_TASK_H_

#include <asio/awaitable.hpp>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "core/async/unbounded_channel.h"
#include "core/discovery/mdns_browser.h"
#include "core/node/discovery.h"

namespace vq::discovery {

using BrowseEvents = async::UnboundedChannel<BrowseEvent>;

// What the browse task reports of each browse event; remembers which full name carried which
// id. One user at a time.
class BrowseReports {
 public:
  // Records remembered at once; a record resolved beyond is dropped until others go.
  static constexpr std::size_t kMaxNames = kMaxInstances;

  explicit BrowseReports(std::string own_id) : own_id_(std::move(own_id)) {}

  // The event to send for `event`, if any.
  std::optional<node::DiscoveryEvent> report(const BrowseEvent& event);

 private:
  std::string own_id_;
  std::map<std::string, std::string> ids_;  // full name -> id
};

// Reports the browse events of `browse` on `events` until `browse` closes (the responder has
// ended). Runs on the node's executor.
asio::awaitable<void> mdns_browse_task(std::string own_id, BrowseEvents::Receiver browse,
                                       node::DiscoveryEvents::Sender events);

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_MDNS_BROWSE_TASK_H_
