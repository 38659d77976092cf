// Mdns: the responder and the browser behind one socket's worth of datagrams. It decodes what
// arrives (dropping what does not decode), hands each message to both halves, and merges their
// timers and packets. No I/O; one user at a time; a copy goes on from the same state by itself.
#ifndef VQ_CORE_DISCOVERY_MDNS_H_
#define VQ_CORE_DISCOVERY_MDNS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/discovery/mdns_browser.h"
#include "core/discovery/mdns_packet.h"
#include "core/discovery/mdns_responder.h"

namespace vq::discovery {

class Mdns {
 public:
  explicit Mdns(std::uint64_t seed) : responder_(seed), browser_(seed ^ 0x9E3779B97F4A7C15) {}

  MdnsResponder& responder() { return responder_; }
  MdnsBrowser& browser() { return browser_; }

  void set_interfaces(Instant now, const std::vector<MdnsInterface>& interfaces) {
    responder_.set_interfaces(now, interfaces);
    browser_.set_interfaces(now, interfaces);
  }
  // A datagram that arrived; one that is no DNS message is dropped.
  void on_datagram(Instant now, const Received& from, std::span<const std::uint8_t> bytes);
  void on_timer(Instant now) {
    responder_.on_timer(now);
    browser_.on_timer(now);
  }
  std::optional<Instant> next_wakeup() const;
  // The packets of both halves, the responder's first.
  std::vector<OutgoingPacket> take_packets();

 private:
  MdnsResponder responder_;
  MdnsBrowser browser_;
};

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_MDNS_H_
