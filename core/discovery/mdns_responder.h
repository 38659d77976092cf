// MdnsResponder: the responder half of mDNS (RFC 6762) for the DNS-SD services of this
// device, as a state machine driven by received messages and a clock. It does no I/O: the
// network layer hands it decoded messages and the time, calls on_timer() when next_wakeup()
// comes, and sends what take_packets() gives.
//
// For each service it publishes, on each interface, with that interface's own addresses:
//
//   PTR  <type>                         -> <instance>.<type>   shared  TTL 75 min
//   PTR  _services._dns-sd._udp.local.  -> <type>              shared  TTL 75 min
//   SRV  <instance>.<type>              -> port, <host>        unique  TTL 120 s
//   TXT  <instance>.<type>              -> properties          unique  TTL 75 min
//   A    <host>                         -> each address        unique  TTL 120 s
//
// Unique records carry the cache-flush bit when announced and answered; shared ones never.
//
// Life of a service on an interface: three probes 250 ms apart (the first after a random
// 0-250 ms) asking whether anyone holds the instance or host name; a conflict (another host
// answering with different data, or losing a simultaneous probe's tie-break) renames the
// instance "name (2)", "name (3)", ... or the host "host-2", ... and starts again; then two
// announcements a second apart; then answers to queries; a goodbye (the records with TTL 0)
// when it is withdrawn. Fifteen conflicts within ten seconds hold probing back for five.
//
// Answers: multicast, or unicast to the asker for a question with the unicast bit when the
// record went out by multicast on that interface within a quarter of its TTL; each record at
// most once a second per interface by multicast (four times a second to defend a name being
// probed), a record asked for sooner going out when that time is up, since the asker may have
// started since it last went out; records the query lists as known answers with at least half
// their TTL left are left out. Answers holding shared records wait a random 20-120 ms (400-500 ms
// for a query whose known answers continue in the next packet), and are dropped meanwhile when a
// query lists them as known or another responder sends them. Queries from a port other than 5353
// (legacy resolvers) get one unicast reply to that port: their id and questions, TTLs of at
// most 10 s, no cache-flush bits.
//
// Unicast answers, to legacy resolvers and to the unicast bit alike, go only to an asker on the
// link of the interface the query came by (on_link.h; RFC 6762 sections 5.5 and 11), and each
// record at most once a second to one asker: otherwise a query with a forged source would make
// this responder a reflector that sends anyone larger answers than it was sent. An asker off
// the link gets no legacy reply, and its unicast bit is not heeded.
//
// One user at a time. It holds no socket or timer of its own: a copy goes on from the same
// state by itself.
#ifndef VQ_CORE_DISCOVERY_MDNS_RESPONDER_H_
#define VQ_CORE_DISCOVERY_MDNS_RESPONDER_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/status.h"
#include "core/discovery/dns_message.h"
#include "core/discovery/mdns_packet.h"
#include "core/discovery/mdns_service.h"

namespace vq::discovery {

using namespace std::chrono_literals;

inline constexpr std::uint32_t kHostRecordTtl = 120;      // SRV and A, seconds
inline constexpr std::uint32_t kServiceRecordTtl = 4500;  // PTR and TXT, seconds
inline constexpr std::uint32_t kLegacyReplyTtl = 10;
inline constexpr int kProbes = 3;
inline constexpr auto kProbeGap = 250ms;  // before the first at most, and between probes
inline constexpr int kAnnouncements = 2;
inline constexpr auto kAnnouncementGap = 1s;
inline constexpr auto kLostTieBreakWait = 1s;
inline constexpr auto kMulticastRecordGap = 1s;
inline constexpr auto kProbeDefenseGap = 250ms;
inline constexpr auto kUnicastRecordGap = 1s;  // one record to one asker
// Records sent to one asker within the last kUnicastRecordGap, remembered at most; when full,
// no unicast answer goes out until some are a second old.
inline constexpr std::size_t kMaxUnicastMemory = 1024;

class MdnsResponder {
 public:
  // `seed` drives the random delays.
  explicit MdnsResponder(std::uint64_t seed);

  // The interfaces served from now on. New ones start probing; on one whose addresses
  // changed, the lost addresses get a goodbye and the services are announced again; gone
  // ones are forgotten.
  void set_interfaces(Instant now, const std::vector<MdnsInterface>& interfaces);

  // Starts publishing `record` under the key full_name(record), which stays its key when a
  // conflict renames it. Fails with "service `{}` is already registered".
  Status add(Instant now, ServiceRecord record);
  // Withdraws the service of `key` with a goodbye where it was announced. Fails with "no
  // service `{}` is registered".
  Status remove(std::string_view key);
  // Withdraws every service.
  void remove_all();

  // A message that arrived (queries are answered, responses checked for conflicts).
  void on_message(Instant now, const Received& from, const Message& message);
  // Does what is due by `now`.
  void on_timer(Instant now);
  // When on_timer() has something to do next; nullopt while nothing is scheduled.
  std::optional<Instant> next_wakeup() const;
  // The packets to send, oldest first; they are the caller's now.
  std::vector<OutgoingPacket> take_packets();

  // The service of `key` as currently published (renamed after conflicts), if registered.
  std::optional<ServiceRecord> published(std::string_view key) const;

 private:
  enum class Phase : std::uint8_t { kProbing, kAnnouncing, kLive };
  // One service on one interface.
  struct Presence {
    Phase phase = Phase::kProbing;
    int step = 0;  // probes or announcements sent in this phase
    Instant next;  // when the next is due
    // The addresses last announced here; a goodbye is owed for them.
    std::optional<std::vector<Ipv4Address>> announced;
  };
  struct Service {
    std::string key;
    ServiceRecord record;
    std::string first_instance;
    std::string first_host_label;
    int instance_renames = 0;
    int host_renames = 0;
    std::map<int, Presence> on;     // by interface index
    std::deque<Instant> conflicts;  // within the last ten seconds
  };
  // Multicast answers waiting on one interface, for their delay or for their records' time
  // since they last went out.
  struct Pending {
    Instant due;
    std::vector<ResourceRecord> answers;
    std::vector<ResourceRecord> additionals;
  };

  Service* find(std::string_view key);
  // The records of `s` on `itf` with `addresses`; TTL 0 for a goodbye.
  std::vector<ResourceRecord> records_of(const Service& s,
                                         const std::vector<Ipv4Address>& addresses,
                                         bool goodbye) const;
  void start_probing(Service& s, Instant at);
  void step(Instant now, Service& s, int itf, Presence& p);
  void send_probe(Service& s, int itf, const Presence& p);
  void send_announcement(Instant now, Service& s, int itf, Presence& p);
  void send_goodbye(const Service& s, int itf, const std::vector<Ipv4Address>& addresses);
  void answer(Instant now, const Received& from, const Message& query);
  void check_response(Instant now, const Received& from, const Message& response);
  void check_probe(Instant now, const Received& from, const Message& query);
  // A record of another host contradicts ours: rename (while probing) or probe again.
  void conflict(Instant now, Service& s, bool instance_name);
  // Sends `answers` (and `additionals` as far as they fit) in as many messages as needed.
  void send_records(int itf, std::optional<Ipv4Endpoint> to, std::uint16_t id,
                    const std::vector<Question>& questions,
                    const std::vector<ResourceRecord>& answers,
                    const std::vector<ResourceRecord>& additionals);
  // Whether `r` waits among the answers of `queue` on `itf`.
  static bool is_queued(const std::map<int, Pending>& queue, int itf, const ResourceRecord& r);
  // Adds `answers` and `additionals` to those of `queue` on `itf`, due at `due`; answers
  // already waiting there go at the sooner of the two times, or with `later` at the later.
  static void queue_answers(std::map<int, Pending>& queue, int itf, Instant due, bool later,
                            const std::vector<ResourceRecord>& answers,
                            const std::vector<ResourceRecord>& additionals);
  void note_multicast(Instant now, int itf, const std::vector<ResourceRecord>& records);
  // Takes out of `records` those sent to `to` alone on `itf` within kUnicastRecordGap, and
  // notes the others as sent now; takes out all of them when the memory is full.
  void limit_unicast(Instant now, int itf, const Ipv4Address& to,
                     std::vector<ResourceRecord>& records);
  // When `r` last went out by multicast on `itf`.
  std::optional<Instant> last_multicast(int itf, const ResourceRecord& r) const;
  void flush_pending(Instant now);
  Instant random_after(Instant now, std::chrono::milliseconds low, std::chrono::milliseconds high);

  std::mt19937_64 random_;
  std::map<int, MdnsInterface> interfaces_;
  std::vector<Service> services_;
  std::map<std::string, Instant> multicast_at_;  // by interface and record
  std::map<std::string, Instant> unicast_at_;    // by asker, interface and record
  std::map<int, Pending> pending_;               // waiting for their delay
  // Waiting until each record may go out again: apart from pending_, so that they do not hold
  // back answers that may go sooner.
  std::map<int, Pending> held_;
  std::vector<OutgoingPacket> out_;
};

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_MDNS_RESPONDER_H_
