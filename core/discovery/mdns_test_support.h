// Helpers for the tests of the mDNS state machines: records, messages and a clock that runs a
// machine from one wake-up to the next. For tests only.
#ifndef VQ_CORE_DISCOVERY_MDNS_TEST_SUPPORT_H_
#define VQ_CORE_DISCOVERY_MDNS_TEST_SUPPORT_H_

#include <chrono>
#include <string>
#include <vector>

#include "core/discovery/dns_message.h"
#include "core/discovery/mdns_packet.h"
#include "core/discovery/mdns_service.h"

namespace vq::discovery::testing {

using namespace std::chrono_literals;

// An arbitrary start of the clock.
inline const Instant kStart = Instant{} + std::chrono::hours(1);

inline DnsName name(const char* text) { return *name_from_text(text); }

// An interface whose one address is on a /24.
inline MdnsInterface interface(int index, Ipv4Address address) {
  return MdnsInterface{index, "eth" + std::to_string(index), {address}, {{address, 24}}};
}

// The service of a device named office_pc whose id begins with mz4q7d2a.
inline ServiceRecord office_pc() {
  return *make_service_record("_parcelwick2._tcp.local.", "office_pc-mz4q7d2a",
                              "vq-mz4q7d2aaaaaaaaaaaaaaaaaaa.local.", 47821,
                              {{"id", "mz4q7d2aaaaaaaaaaaaaaaaaaa"}, {"proto", "2"}});
}

inline ResourceRecord rr(DnsName owner, RecordData data, std::uint32_t ttl, bool flush = false) {
  ResourceRecord r;
  r.name = std::move(owner);
  r.data = std::move(data);
  r.ttl = ttl;
  r.cache_flush = flush;
  return r;
}

inline Message response(std::vector<ResourceRecord> answers,
                        std::vector<ResourceRecord> additionals = {}) {
  Message m;
  m.flags = kFlagResponse | kFlagAuthoritative;
  m.answers = std::move(answers);
  m.additionals = std::move(additionals);
  return m;
}

inline Message query(std::vector<Question> questions, std::vector<ResourceRecord> known = {},
                     std::vector<ResourceRecord> authorities = {}) {
  Message m;
  m.questions = std::move(questions);
  m.answers = std::move(known);
  m.authorities = std::move(authorities);
  return m;
}

inline Question ask(const char* owner, RrType type, bool unicast = false) {
  return Question{name(owner), type, kClassIn, unicast};
}

// A datagram from another host of the link, sent to the group from port 5353.
inline Received from_peer(int itf, Ipv4Address address = {192, 168, 1, 99},
                          std::uint16_t port = kMdnsPort, bool to_group = true) {
  return Received{itf, Ipv4Endpoint{address, port}, to_group};
}

// A packet a machine sent, with the time it went out and its message.
struct Sent {
  Instant at;
  OutgoingPacket packet;
  Message message;
};

// Runs `machine`'s timers from `now` through `until`, one wake-up after another, and returns
// what it sent meanwhile; `now` ends at `until`.
template <class Machine>
std::vector<Sent> run_until(Machine& machine, Instant& now, Instant until) {
  std::vector<Sent> sent;
  for (;;) {
    for (OutgoingPacket& p : machine.take_packets()) {
      Message m = *decode_message(p.bytes);
      sent.push_back(Sent{now, std::move(p), std::move(m)});
    }
    std::optional<Instant> next = machine.next_wakeup();
    if (!next || *next > until) break;
    now = std::max(now, *next);
    machine.on_timer(now);
  }
  now = until;
  return sent;
}

// What `machine` sends at once.
template <class Machine>
std::vector<Message> sent_now(Machine& machine) {
  std::vector<Message> messages;
  for (const OutgoingPacket& p : machine.take_packets())
    messages.push_back(*decode_message(p.bytes));
  return messages;
}

}  // namespace vq::discovery::testing

#endif  // VQ_CORE_DISCOVERY_MDNS_TEST_SUPPORT_H_
