/*
 * Passes each decoded datagram first to the responder and then to the browser, and merges the two
 * halves' wakeups and packets, so the caller drives a single object.
 */
#include "core/discovery/mdns.h"

namespace vq::discovery {

void Mdns::on_datagram(Instant now, const Received& from, std::span<const std::uint8_t> bytes) {
  // Oversized datagrams are dropped before any decoding.
  if (bytes.size() > kMaxMdnsMessage) return;
  Result<Message> message = decode_message(bytes);
  if (!message.ok()) return;
  responder_.on_message(now, from, *message);
  browser_.on_message(now, from, *message);
}

std::optional<Instant> Mdns::next_wakeup() const {
  std::optional<Instant> a = responder_.next_wakeup();
  std::optional<Instant> b = browser_.next_wakeup();
  if (!a) return b;
  if (!b) return a;
  // The earlier of the two times; either one alone when the other half has nothing scheduled.
  return std::min(*a, *b);
}

std::vector<OutgoingPacket> Mdns::take_packets() {
  std::vector<OutgoingPacket> packets = responder_.take_packets();
  for (OutgoingPacket& p : browser_.take_packets()) packets.push_back(std::move(p));
  return packets;
}

}  // namespace vq::discovery
