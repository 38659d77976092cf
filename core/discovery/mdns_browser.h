// MdnsBrowser: the browsing half of mDNS (RFC 6762, DNS-SD of RFC 6763) as a state machine
// driven by received messages and a clock. No I/O: the network layer hands it decoded messages
// and the time, calls on_timer() when next_wakeup() comes, sends what take_packets() gives and
// delivers what take_events() gives.
//
// For each browsed service type it asks for the type's PTR records: a random 20-120 ms after
// the browse starts (or a new interface appears), then 1 s later, then at doubling gaps up to
// an hour, listing the instances it knows (with more than half their TTL left) as known
// answers so that their responders stay quiet. From the answers it caches only what serves a
// browse: PTRs of browsed types, the SRV and TXT of their instances, the A records of those
// instances' hosts; it asks for what is missing, refreshes each cached record with a query at
// 80, 85, 90 and 95 percent of its TTL (each plus up to 2 percent), and drops it when its TTL
// runs out; a goodbye (TTL 0), or a cache-flush record replacing it, leaves it one more second.
//
// Events: an instance is resolved once its PTR, SRV, TXT and at least one IPv4 address are at
// hand, and again whenever what it resolves to changes; it is removed when its PTR goes, or
// when its SRV, TXT or last address goes (so a device gone without a goodbye is removed once
// its 120-second records run out, not its 75-minute PTR), and then resolved again should they
// come back.
//
// What others send is trusted no further than it must be: TTLs are cut to kLongestTtl (no
// sound responder gives more, and a longer one would hold a forged record for years); an A
// record is taken only when its address is on the link it came by (on_link.h), so a record
// cannot send the engine to the loopback, a broadcast or another network; and of an
// instance's addresses those its host sent itself come first.
//
// Bounds: at most kMaxCachedRecords records, kMaxInstances instances and kMaxRecordsPerName
// SRV, TXT or A records of one name. An instance whose PTR comes from a source that brought in
// kMaxInstancesPerSource already takes the place of one of that source's; one more in a full
// table, or a record the cache has no room for, takes the place of another instance: one that
// never resolved first, the oldest first; else the oldest of the source that brought in the
// most. So forged PTRs neither fill the table nor keep a device announced later out of it.
// Only responses sent from port 5353 to the mDNS group are read (this browser never asks for
// unicast answers).
//
// One user at a time. It holds no socket or timer of its own: a copy goes on from the same
// state by itself.
#ifndef VQ_CORE_DISCOVERY_MDNS_BROWSER_H_
#define VQ_CORE_DISCOVERY_MDNS_BROWSER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/discovery/dns_message.h"
#include "core/discovery/mdns_packet.h"
#include "core/discovery/txt_properties.h"

namespace vq::discovery {

inline constexpr std::size_t kMaxCachedRecords = 1024;
inline constexpr std::size_t kMaxInstances = 256;
// A host publishes one instance of a type per program; a reflector or sleep proxy speaks for a
// few others from its own address. An eighth of the table leaves the rest to other sources.
inline constexpr std::size_t kMaxInstancesPerSource = kMaxInstances / 8;
inline constexpr std::size_t kMaxRecordsPerName = 16;
// Seconds: 75 minutes, the longest TTL RFC 6762 section 10 gives any record.
inline constexpr std::uint32_t kLongestTtl = 4500;
inline constexpr auto kFirstQueryGap = std::chrono::seconds(1);
inline constexpr auto kLongestQueryGap = std::chrono::hours(1);
// A goodbye, or a record flushed by a newer one, stays this long before it goes.
inline constexpr auto kGoodbyeGrace = std::chrono::seconds(1);

struct BrowseEvent {
  struct Resolved {
    std::string type;        // the browsed type, "_parcelwick2._tcp.local."
    std::string full_name;   // "office_pc-mz4q7d2a._parcelwick2._tcp.local."
    std::uint16_t port = 0;  // the SRV port
    // Those sent from the address itself first, then the others; each group ascending.
    std::vector<Ipv4Address> addresses;
    TxtProperties txt;

    bool operator==(const Resolved&) const = default;
  };
  struct Removed {
    std::string type;
    std::string full_name;

    bool operator==(const Removed&) const = default;
  };

  std::variant<Resolved, Removed> value;

  bool operator==(const BrowseEvent&) const = default;
};

class MdnsBrowser {
 public:
  // `seed` drives the random delays.
  explicit MdnsBrowser(std::uint64_t seed);

  // The interfaces asked on from now on; a new one starts every browse's queries afresh.
  void set_interfaces(Instant now, const std::vector<MdnsInterface>& interfaces);
  // Starts browsing `type`; browsing a type again changes nothing.
  void browse(Instant now, const DnsName& type);

  void on_message(Instant now, const Received& from, const Message& message);
  void on_timer(Instant now);
  std::optional<Instant> next_wakeup() const;
  std::vector<OutgoingPacket> take_packets();
  std::vector<BrowseEvent> take_events();

  // Records cached right now.
  std::size_t cached_records() const { return cache_.size(); }
  // Instances known right now, resolved or not.
  std::size_t instances() const { return instances_.size(); }

 private:
  struct Entry {
    ResourceRecord record;
    Ipv4Address sender{};  // where the record last came from
    Instant received;
    Instant expires;
    int refreshes = 0;                  // refresh queries sent, of four
    std::optional<Instant> refresh_at;  // when the next is due
  };
  struct Browse {
    DnsName type;
    Instant next_query;
    MdnsClock::duration gap = kFirstQueryGap;  // after the next query
  };
  struct Instance {
    DnsName name;
    std::string type;
    Ipv4Address source{};     // who sent the PTR that brought it in
    std::uint64_t added = 0;  // the instances made before it
    std::optional<BrowseEvent::Resolved> reported;
    Instant next_lookup;  // when missing records may be asked for again
    MdnsClock::duration lookup_gap = kFirstQueryGap;
    bool complete = false;  // PTR, SRV, TXT and an address at hand
    bool resolved = false;  // complete at some time
  };

  // Caches `r`, which came from `from`, when a browse wants it.
  void take(Instant now, const Received& from, const ResourceRecord& r);
  bool wanted(const ResourceRecord& r) const;
  void store(Instant now, const Ipv4Address& sender, const ResourceRecord& r);
  // Makes room for one more instance from `source`, as the bounds above say.
  void make_room_for_instance(const Ipv4Address& source);
  // Removes instances other than those of `keep` until the cache has room for one more
  // record; false when no other instance is left to remove.
  bool make_room_for_record(const std::vector<std::string>& keep);
  // The instance to give up first among those `eligible` holds (by key): nothing when it holds
  // none.
  std::optional<std::string> victim(const std::function<bool(const Instance&)>& eligible) const;
  // Drops instance `key` and what only it used, reporting its removal when it was resolved.
  void evict(const std::string& key);
  // The keys of the instances that `r` serves.
  std::vector<std::string> owners_of(const ResourceRecord& r) const;
  const MdnsInterface* interface(int index) const;
  void schedule_refresh(Entry& e);
  // The cached records of `name` and `type`.
  std::vector<const Entry*> cached(const DnsName& name, RrType type) const;
  // Reports `instance` when it resolves to something new; asks for what it lacks.
  void evaluate(Instant now, Instance& instance, std::vector<Question>& questions);
  void forget(const std::string& instance_key);
  void send_query(const std::vector<Question>& questions, const std::vector<ResourceRecord>& known);
  Instant random_after(Instant now, std::chrono::milliseconds low, std::chrono::milliseconds high);

  std::mt19937_64 random_;
  std::vector<MdnsInterface> interfaces_;
  std::vector<Browse> browses_;
  std::map<std::string, Entry> cache_;         // by name, type and data
  std::map<std::string, Instance> instances_;  // by name_key of the instance name
  std::uint64_t instances_made_ = 0;
  std::vector<OutgoingPacket> out_;
  std::vector<BrowseEvent> events_;
};

}  // namespace vq::discovery

#endif  // VQ_CORE_DISCOVERY_MDNS_BROWSER_H_
