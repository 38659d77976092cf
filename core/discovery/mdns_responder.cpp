/*
 * Publishes DNS-SD services over mDNS on each interface and answers queries for them, without
 * doing I/O: the caller feeds interfaces, messages and clock ticks, then collects packets. Each
 * service has a presence per interface that moves from probing through announcing to live, driven
 * by on_timer and restarted by conflicts or lost tie-breaks seen in on_message. Answers to queries
 * go out at once as unicast or wait in two per-interface queues: pending_ for normal multicast
 * delays and held_ for records multicast too recently. multicast_at_ and unicast_at_ remember send
 * times so answers are rate limited and known-answer suppression can apply. Built packets collect
 * in out_ until take_packets; next_wakeup tells the caller when on_timer is next needed.
 */
#include "core/discovery/mdns_responder.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace vq::discovery {
namespace {

// Fifteen conflicts within ten seconds delay the next probe by an extra five seconds.
constexpr std::size_t kConflictBurst = 15;
constexpr auto kConflictWindow = 10s;
constexpr auto kConflictHold = 5s;
constexpr std::uint16_t kClassAny = 255;
// Multicast times are kept as long as the longest window that asks for them: a quarter of
// the longest TTL.
constexpr std::chrono::seconds kMulticastMemory{kServiceRecordTtl / 4};

// The DNS-SD name whose PTR records list every service type this host publishes.
const DnsName& services_enumeration() {
  static const DnsName name{{"_services", "_dns-sd", "_udp", "local"}};
  return name;
}

// Identifies a record on one interface by name, type and raw data; the TTL is left out, so a
// goodbye and a live copy of the same record share a key.
std::string record_key(int itf, const ResourceRecord& r) {
  std::string key = std::to_string(itf);
  key += '|';
  key += name_key(r.name);
  key += '|';
  key += std::to_string(static_cast<int>(record_type(r)));
  key += '|';
  std::vector<std::uint8_t> data = rdata_bytes(r.data);
  key.append(data.begin(), data.end());
  return key;
}

bool contains(const std::vector<ResourceRecord>& list, const ResourceRecord& r) {
  return std::any_of(list.begin(), list.end(),
                     [&r](const ResourceRecord& x) { return same_record(x, r); });
}

// Whether `list` holds `r` with at least half of its TTL left (known-answer suppression).
bool known(const std::vector<ResourceRecord>& list, const ResourceRecord& r) {
  // The TTL is widened before doubling so a 32-bit TTL cannot overflow; with our TTL 4500, a
  // listed TTL of 2250 suppresses the record and 2249 does not.
  return std::any_of(list.begin(), list.end(), [&r](const ResourceRecord& x) {
    return same_record(x, r) && std::uint64_t{x.ttl} * 2 >= r.ttl;
  });
}

void drop_known(std::vector<ResourceRecord>& records, const std::vector<ResourceRecord>& list) {
  std::erase_if(records, [&list](const ResourceRecord& r) { return known(list, r); });
}

// Orders two sets of records for the tie-break of simultaneous probes: sorted by class, type
// and data, compared pair by pair; the set with the first greater record, or the longer one,
// is greater.
int compare_sets(std::vector<ResourceRecord> a, std::vector<ResourceRecord> b) {
  // Class, then type, then the data's bytes compared lexicographically.
  auto key = [](const ResourceRecord& r) {
    return std::make_tuple(r.rclass, static_cast<std::uint16_t>(record_type(r)),
                           rdata_bytes(r.data));
  };
  auto by_key = [&key](const ResourceRecord& x, const ResourceRecord& y) {
    return key(x) < key(y);
  };
  // Both sets are sorted copies, since the parameters are taken by value.
  std::sort(a.begin(), a.end(), by_key);
  std::sort(b.begin(), b.end(), by_key);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (key(a[i]) < key(b[i])) return -1;
    if (key(b[i]) < key(a[i])) return 1;
  }
  // All shared pairs equal: with a = {X} and b = {X, Y}, a is shorter and so lower.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// `base` and `suffix`, `base` cut at a character boundary so that the label fits 63 bytes.
std::string renamed(const std::string& base, const std::string& suffix) {
  // With suffix " (2)", four bytes, at most 59 bytes of the base are kept.
  std::size_t keep = std::min(base.size(), kMaxLabelBytes - suffix.size());
  // Steps back over UTF-8 continuation bytes (10xxxxxx), so a cut lands on a character's first
  // byte and drops that whole character rather than splitting it.
  while (keep > 0 && keep < base.size() &&
         (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  return base.substr(0, keep) + suffix;
}

// The records whose name equals `name` exactly, in their original order.
std::vector<ResourceRecord> with_names(const std::vector<ResourceRecord>& records,
                                       const DnsName& name) {
  std::vector<ResourceRecord> found;
  for (const ResourceRecord& r : records) {
    if (r.name == name) found.push_back(r);
  }
  return found;
}

}  // namespace

// Random delays come from `seed`, so the same seed repeats the same schedule.
MdnsResponder::MdnsResponder(std::uint64_t seed) : random_(seed) {}

// Both bounds are included.
Instant MdnsResponder::random_after(Instant now, std::chrono::milliseconds low,
                                    std::chrono::milliseconds high) {
  std::uniform_int_distribution<std::int64_t> pick(low.count(), high.count());
  return now + std::chrono::milliseconds(pick(random_));
}

MdnsResponder::Service* MdnsResponder::find(std::string_view key) {
  auto it = std::find_if(services_.begin(), services_.end(),
                         [key](const Service& s) { return s.key == key; });
  return it == services_.end() ? nullptr : &*it;
}

// The key stays the name given to add, while the record returned carries any renames made since.
std::optional<ServiceRecord> MdnsResponder::published(std::string_view key) const {
  for (const Service& s : services_) {
    if (s.key == key) return s.record;
  }
  return std::nullopt;
}

// Builds the service's records for the given addresses: the type's PTR to the instance, the
// enumeration PTR to the type, SRV and TXT on the instance name, and one A record per address. The
// PTRs are shared, so they never carry cache-flush; goodbyes have TTL zero and no cache-flush.
std::vector<ResourceRecord> MdnsResponder::records_of(const Service& s,
                                                      const std::vector<Ipv4Address>& addresses,
                                                      bool goodbye) const {
  const ServiceRecord& r = s.record;
  DnsName instance = service_name(r);
  auto make = [goodbye](DnsName name, bool unique, std::uint32_t ttl, RecordData data) {
    ResourceRecord rr;
    rr.name = std::move(name);
    rr.cache_flush = unique && !goodbye;
    rr.ttl = goodbye ? 0 : ttl;
    rr.data = std::move(data);
    return rr;
  };
  std::vector<ResourceRecord> records;
  records.push_back(make(r.type, false, kServiceRecordTtl, PtrData{instance}));
  records.push_back(make(services_enumeration(), false, kServiceRecordTtl, PtrData{r.type}));
  records.push_back(make(instance, true, kHostRecordTtl, SrvData{0, 0, r.port, r.host}));
  records.push_back(make(instance, true, kServiceRecordTtl, r.txt));
  for (const Ipv4Address& a : addresses) {
    records.push_back(make(r.host, true, kHostRecordTtl, AData{a}));
  }
  return records;
}

// Presences on interfaces that vanished are dropped without goodbyes, as nothing can be sent
// there; new interfaces start probing after a random delay.
void MdnsResponder::set_interfaces(Instant now, const std::vector<MdnsInterface>& interfaces) {
  std::map<int, MdnsInterface> next;
  for (const MdnsInterface& itf : interfaces) next[itf.index] = itf;
  for (Service& s : services_) {
    std::erase_if(s.on, [&next](const auto& entry) { return !next.contains(entry.first); });
    for (const auto& [index, itf] : next) {
      auto found = s.on.find(index);
      if (found == s.on.end()) {
        s.on[index] = Presence{Phase::kProbing, 0, random_after(now, 0ms, kProbeGap), {}};
        continue;
      }
      Presence& p = found->second;
      // Not yet announced, or announced with exactly these addresses: nothing to retract or
      // re-announce.
      if (!p.announced || *p.announced == itf.addresses) continue;
      std::vector<Ipv4Address> gone;
      for (const Ipv4Address& a : *p.announced) {
        if (std::find(itf.addresses.begin(), itf.addresses.end(), a) == itf.addresses.end()) {
          gone.push_back(a);
        }
      }
      std::vector<ResourceRecord> goodbyes;
      // Only the A records of addresses no longer on the interface are withdrawn; the other
      // records stay valid.
      for (const ResourceRecord& r : records_of(s, gone, true)) {
        if (record_type(r) == RrType::kA) goodbyes.push_back(r);
      }
      if (!goodbyes.empty()) send_records(index, std::nullopt, 0, {}, goodbyes, {});
      // A presence still probing will announce the new addresses anyway; others announce again
      // from the first step.
      if (p.phase != Phase::kProbing) {
        p.phase = Phase::kAnnouncing;
        p.step = 0;
        p.next = now;
      }
    }
  }
  // Queued answers for vanished interfaces are discarded.
  for (std::map<int, Pending>* queue : {&pending_, &held_}) {
    std::erase_if(*queue, [&next](const auto& entry) { return !next.contains(entry.first); });
  }
  interfaces_ = std::move(next);
}

// Rejects a second service with the same full name; a service added before any interface waits for
// set_interfaces to give it presences.
Status MdnsResponder::add(Instant now, ServiceRecord record) {
  std::string key = full_name(record);
  if (find(key) != nullptr) return Status::error("service `" + key + "` is already registered");
  Service s;
  s.key = std::move(key);
  // Renames are built from these originals, so a third attempt yields "(3)" rather than "(2) (3)".
  s.first_instance = record.instance;
  s.first_host_label = record.host.labels.front();
  s.record = std::move(record);
  for (const auto& [index, itf] : interfaces_) {
    s.on[index] = Presence{Phase::kProbing, 0, random_after(now, 0ms, kProbeGap), {}};
  }
  services_.push_back(std::move(s));
  return Status();
}

Status MdnsResponder::remove(std::string_view key) {
  Service* s = find(key);
  if (s == nullptr) return Status::error("no service `" + std::string(key) + "` is registered");
  // Goodbyes cover the addresses each interface last announced, which may differ from its current
  // ones.
  for (const auto& [index, p] : s->on) {
    if (p.announced) send_goodbye(*s, index, *p.announced);
  }
  // Answers of the service still waiting for their delay would bring it back.
  std::vector<ResourceRecord> all;
  // Built from the current addresses, so queued records of addresses the interface has since lost
  // are not matched.
  for (const auto& [index, itf] : interfaces_) {
    std::vector<ResourceRecord> records = records_of(*s, itf.addresses, false);
    all.insert(all.end(), records.begin(), records.end());
  }
  for (std::map<int, Pending>* queue : {&pending_, &held_}) {
    for (auto& [index, pending] : *queue) {
      std::erase_if(pending.answers, [&all](const ResourceRecord& r) { return contains(all, r); });
      std::erase_if(pending.additionals,
                    [&all](const ResourceRecord& r) { return contains(all, r); });
    }
    // A queue left with no answers is dropped along with its additionals, since send_records sends
    // nothing without answers.
    std::erase_if(*queue, [](const auto& entry) { return entry.second.answers.empty(); });
  }
  std::erase_if(services_, [key](const Service& x) { return x.key == key; });
  return Status();
}

void MdnsResponder::remove_all() {
  while (!services_.empty()) {
    // The key is copied because remove erases the service that owns the string.
    std::string key = services_.front().key;
    static_cast<void>(remove(key));
  }
}

// Every interface probes again from the first probe; what was announced is kept so it can still be
// withdrawn.
void MdnsResponder::start_probing(Service& s, Instant at) {
  for (auto& [index, p] : s.on) {
    p.phase = Phase::kProbing;
    p.step = 0;
    p.next = at;
  }
}

// Steps each due, unfinished presence, sends due queued answers, and forgets multicast times too
// old for any rate-limit check.
void MdnsResponder::on_timer(Instant now) {
  for (Service& s : services_) {
    for (auto& [index, p] : s.on) {
      if (p.phase != Phase::kLive && p.next <= now) step(now, s, index, p);
    }
  }
  flush_pending(now);
  std::erase_if(multicast_at_,
                [now](const auto& entry) { return now - entry.second > kMulticastMemory; });
}

// Sends kProbes probes kProbeGap apart; the call after the last probe switches to announcing and
// sends the first announcement straight away, then kAnnouncements in all, kAnnouncementGap apart,
// before the presence goes live.
void MdnsResponder::step(Instant now, Service& s, int itf, Presence& p) {
  if (p.phase == Phase::kProbing) {
    if (p.step < kProbes) {
      send_probe(s, itf, p);
      ++p.step;
      p.next = now + kProbeGap;
      return;
    }
    p.phase = Phase::kAnnouncing;
    p.step = 0;
  }
  send_announcement(now, s, itf, p);
  ++p.step;
  if (p.step < kAnnouncements) {
    p.next = now + kAnnouncementGap;
  } else {
    p.phase = Phase::kLive;
  }
}

void MdnsResponder::send_probe(Service& s, int itf, const Presence& p) {
  // The first probe asks for unicast answers, so that a defender's answer is not held back by
  // its multicast rate limit.
  bool unicast = p.step == 0;
  // Two ANY questions for the instance and host names, and in the authority section the unique
  // records being claimed; probes always go to the group.
  MessageBuilder builder(0, 0, kMdnsPacketLimit);
  builder.add_question(Question{service_name(s.record), RrType::kAny, kClassIn, unicast});
  builder.add_question(Question{s.record.host, RrType::kAny, kClassIn, unicast});
  for (ResourceRecord r : records_of(s, interfaces_[itf].addresses, false)) {
    if (record_type(r) == RrType::kPtr) continue;  // shared: nothing to claim
    // Cache-flush is cleared in probe authorities, matching how check_probe builds our side of the
    // tie-break.
    r.cache_flush = false;
    builder.add_authority(r);
  }
  out_.push_back(OutgoingPacket{itf, std::nullopt, std::move(builder).finish()});
}

// Announces the records for the interface's current addresses and keeps that address list, which
// later goodbyes and address changes rely on.
void MdnsResponder::send_announcement(Instant now, Service& s, int itf, Presence& p) {
  const std::vector<Ipv4Address>& addresses = interfaces_[itf].addresses;
  std::vector<ResourceRecord> records = records_of(s, addresses, false);
  send_records(itf, std::nullopt, 0, {}, records, {});
  note_multicast(now, itf, records);
  p.announced = addresses;
}

void MdnsResponder::send_goodbye(const Service& s, int itf,
                                 const std::vector<Ipv4Address>& addresses) {
  send_records(itf, std::nullopt, 0, {}, records_of(s, addresses, true), {});
}

void MdnsResponder::on_message(Instant now, const Received& from, const Message& message) {
  // Messages with an operation or a response code other than zero are not mDNS's.
  if ((message.flags & (kOpcodeMask | kRcodeMask)) != 0) return;
  if (!interfaces_.contains(from.interface)) return;
  if ((message.flags & kFlagResponse) != 0) {
    // Responses from any port other than 5353 are ignored.
    if (from.source.port == kMdnsPort) check_response(now, from, message);
  } else {
    check_probe(now, from, message);
    answer(now, from, message);
  }
  // Answers queued with no delay go out within this same call.
  flush_pending(now);
}

// Checks another responder's records against ours: an SRV or TXT under our instance name that
// differs from ours, or an A for our host name carrying an address we do not own, is a conflict.
// Goodbyes claim nothing.
void MdnsResponder::check_response(Instant now, const Received& from, const Message& response) {
  std::vector<ResourceRecord> records = response.answers;
  records.insert(records.end(), response.additionals.begin(), response.additionals.end());
  std::vector<Ipv4Address> own;
  for (const auto& [index, itf] : interfaces_) {
    own.insert(own.end(), itf.addresses.begin(), itf.addresses.end());
  }
  for (const ResourceRecord& r : records) {
    if (r.ttl == 0) continue;  // a goodbye claims nothing
    for (Service& s : services_) {
      RrType type = record_type(r);
      if (r.name == service_name(s.record) && (type == RrType::kSrv || type == RrType::kTxt)) {
        // No addresses are needed, as only our SRV and TXT are compared here.
        std::vector<ResourceRecord> ours = records_of(s, {}, false);
        bool same = std::any_of(ours.begin(), ours.end(),
                                [&r](const ResourceRecord& x) { return same_record(x, r); });
        if (!same) conflict(now, s, true);
      } else if (r.name == s.record.host && type == RrType::kA) {
        // Our host's address on another interface may come back through a bridge: only an
        // address that is none of ours is another host's.
        const Ipv4Address& a = std::get<AData>(r.data).address;
        if (std::find(own.begin(), own.end(), a) == own.end()) conflict(now, s, false);
      }
    }
  }
  // Another responder sent what we were about to send.
  for (std::map<int, Pending>* queue : {&pending_, &held_}) {
    auto pending = queue->find(from.interface);
    if (pending == queue->end()) continue;
    // Records another responder just sent with at least half our TTL need not be sent again by us.
    drop_known(pending->second.answers, records);
    drop_known(pending->second.additionals, records);
    if (pending->second.answers.empty()) queue->erase(pending);
  }
}

// Only queries with authority records are probes. A service still probing on that interface
// compares, name by name, its claimed records with the prober's; if ours order lower, it waits
// kLostTieBreakWait and probes again. Services past probing are not affected here.
void MdnsResponder::check_probe(Instant now, const Received& from, const Message& query) {
  if (query.authorities.empty()) return;
  for (Service& s : services_) {
    auto p = s.on.find(from.interface);
    if (p == s.on.end() || p->second.phase != Phase::kProbing) continue;
    std::vector<ResourceRecord> ours;
    for (ResourceRecord r : records_of(s, interfaces_[from.interface].addresses, false)) {
      if (record_type(r) == RrType::kPtr) continue;
      r.cache_flush = false;
      ours.push_back(std::move(r));
    }
    for (const DnsName& name : {service_name(s.record), s.record.host}) {
      bool asked = std::any_of(query.questions.begin(), query.questions.end(),
                               [&name](const Question& q) { return q.name == name; });
      std::vector<ResourceRecord> theirs = with_names(query.authorities, name);
      if (!asked || theirs.empty()) continue;
      // Equal sets are our own probe come back, or a twin that will lose nothing either.
      if (compare_sets(with_names(ours, name), theirs) < 0) {
        start_probing(s, now + kLostTieBreakWait);
        // One lost name is enough; the whole service re-probes.
        break;
      }
    }
  }
}

// Counts conflicts within the last ten seconds; the fifteenth within that window adds the
// five-second hold to the random delay. If any interface is already announcing or live, the name
// is kept and the service only probes again.
void MdnsResponder::conflict(Instant now, Service& s, bool instance_name) {
  while (!s.conflicts.empty() && now - s.conflicts.front() >= kConflictWindow) {
    s.conflicts.pop_front();
  }
  s.conflicts.push_back(now);
  Instant at = random_after(now, 0ms, kProbeGap);
  if (s.conflicts.size() >= kConflictBurst) at += kConflictHold;
  bool past_probing = std::any_of(s.on.begin(), s.on.end(), [](const auto& entry) {
    return entry.second.phase != Phase::kProbing;
  });
  // Also taken when the service has no interfaces at all.
  if (!past_probing) {
    // The name is another host's: give up what we announced under it and take the next one.
    for (auto& [index, p] : s.on) {
      if (p.announced && interfaces_.contains(index)) send_goodbye(s, index, *p.announced);
      p.announced.reset();
    }
    // With first_instance "Printer", the first rename gives "Printer (2)"; a host label "box"
    // becomes "box-2".
    if (instance_name) {
      ++s.instance_renames;
      s.record.instance =
          renamed(s.first_instance, " (" + std::to_string(s.instance_renames + 1) + ")");
    } else {
      ++s.host_renames;
      s.record.host.labels.front() =
          renamed(s.first_host_label, "-" + std::to_string(s.host_renames + 1));
    }
  }
  start_probing(s, at);
}

// Builds answers for a query from services past probing on the receiving interface, with
// additionals the asker will want next, and drops what the query already knows. It then replies to
// a legacy resolver directly, or splits the answers into immediate unicast, queued multicast and
// multicast held back by the rate limit.
void MdnsResponder::answer(Instant now, const Received& from, const Message& query) {
  const int itf = from.interface;
  const std::vector<Ipv4Address>& addresses = interfaces_[itf].addresses;
  const bool on_link = is_on_link(from.source.address, interfaces_[itf].subnets);
  // Answers waiting that this query already knows.
  for (std::map<int, Pending>* queue : {&pending_, &held_}) {
    if (auto pending = queue->find(itf); pending != queue->end()) {
      drop_known(pending->second.answers, query.answers);
      if (pending->second.answers.empty()) queue->erase(pending);
    }
  }

  std::vector<ResourceRecord> answers;
  // Runs parallel to `answers`: the unicast-reply bit of the question that first produced each
  // answer.
  std::vector<bool> unicast_asked;
  std::vector<ResourceRecord> additionals;
  for (const Question& q : query.questions) {
    if (q.qclass != kClassIn && q.qclass != kClassAny) continue;
    for (const Service& s : services_) {
      auto p = s.on.find(itf);
      if (p == s.on.end() || p->second.phase == Phase::kProbing) continue;
      std::vector<ResourceRecord> records = records_of(s, addresses, false);
      for (const ResourceRecord& r : records) {
        RrType type = record_type(r);
        if (!(r.name == q.name) || (q.type != RrType::kAny && q.type != type)) continue;
        if (contains(answers, r)) continue;
        answers.push_back(r);
        unicast_asked.push_back(q.unicast_reply);
        // What the asker will want next: the service's SRV, TXT and addresses for its PTR,
        // the addresses for its SRV.
        bool service_ptr = type == RrType::kPtr && r.name == s.record.type;
        for (const ResourceRecord& extra : records) {
          RrType t = record_type(extra);
          if ((service_ptr && (t == RrType::kSrv || t == RrType::kTxt || t == RrType::kA)) ||
              (type == RrType::kSrv && t == RrType::kA)) {
            if (!contains(additionals, extra)) additionals.push_back(extra);
          }
        }
      }
    }
  }
  // Walks backwards so erasing index i leaves the unvisited indexes in place and keeps both
  // vectors aligned.
  for (std::size_t i = answers.size(); i-- > 0;) {
    if (known(query.answers, answers[i])) {
      answers.erase(answers.begin() + static_cast<std::ptrdiff_t>(i));
      unicast_asked.erase(unicast_asked.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  std::erase_if(additionals, [&](const ResourceRecord& r) {
    return contains(answers, r) || known(query.answers, r);
  });
  if (answers.empty()) return;

  // A source port other than 5353 means a legacy resolver, answered only if it is on this
  // interface's link.
  if (from.source.port != kMdnsPort) {
    // A legacy resolver: a plain DNS answer to where it asked from.
    if (!on_link) return;
    limit_unicast(now, itf, from.source.address, answers);
    if (answers.empty()) return;
    for (std::vector<ResourceRecord>* list : {&answers, &additionals}) {
      for (ResourceRecord& r : *list) {
        r.cache_flush = false;
        // Legacy replies carry no cache-flush and a TTL capped at kLegacyReplyTtl, and echo the
        // query's id and questions.
        r.ttl = std::min(r.ttl, kLegacyReplyTtl);
      }
    }
    send_records(itf, from.source, query.id, query.questions, answers, additionals);
    return;
  }

  const bool is_probe = !query.authorities.empty();
  // A probe is answered faster, with the probe-defence gap replacing the normal multicast gap.
  const auto gap = is_probe ? std::chrono::milliseconds(kProbeDefenseGap) : kMulticastRecordGap;
  std::vector<ResourceRecord> unicast;
  std::vector<ResourceRecord> multicast;
  std::vector<ResourceRecord> held;
  Instant held_until = now;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const ResourceRecord& r = answers[i];
    std::optional<Instant> last = last_multicast(itf, r);
    // Unicast only when asked for, on-link and the record was multicast within the last quarter of
    // its TTL: with TTL 4500 s, within the last 1125 s. Otherwise a multicast refreshes every
    // cache on the link.
    if (!is_probe && on_link && unicast_asked[i] && last &&
        now - *last < std::chrono::seconds(r.ttl) / 4) {
      unicast.push_back(r);
      continue;
    }
    if (is_queued(held_, itf, r)) continue;
    // Multicast less than the gap ago: held until last + gap, unless a copy is already queued to
    // go anyway.
    if (last && now - *last < gap) {
      if (!is_queued(pending_, itf, r)) {
        held.push_back(r);
        held_until = std::max(held_until, *last + gap);
      }
      continue;
    }
    multicast.push_back(r);
  }
  // Rate-limited unicast answers go at once, carrying every additional.
  limit_unicast(now, itf, from.source.address, unicast);
  if (!unicast.empty()) {
    send_records(itf, from.source, 0, {}, unicast, additionals);
  }

  // When answers of `records` may go, from `from` on.
  auto due_after = [&](const std::vector<ResourceRecord>& records, Instant from) {
    bool shared = std::any_of(records.begin(), records.end(),
                              [](const ResourceRecord& r) { return !r.cache_flush; });
    // A truncated query has more known answers coming, so 400–500 ms are left for them. Shared
    // records wait 20–120 ms; unique records and probe defences go without delay.
    if ((query.flags & kFlagTruncated) != 0) return random_after(from, 400ms, 500ms);
    if (shared && !is_probe) return random_after(from, 20ms, 120ms);
    return from;
  };
  if (!multicast.empty()) {
    queue_answers(pending_, itf, due_after(multicast, now), false, multicast, additionals);
  }
  if (!held.empty()) {
    // Additionals ride with the held answers only when no immediate multicast carries them.
    queue_answers(held_, itf, due_after(held, held_until), true, held,
                  multicast.empty() ? additionals : std::vector<ResourceRecord>{});
  }
}

bool MdnsResponder::is_queued(const std::map<int, Pending>& queue, int itf,
                              const ResourceRecord& r) {
  auto it = queue.find(itf);
  return it != queue.end() && contains(it->second.answers, r);
}

// Merges into the interface's existing batch. The pending queue moves its due time earlier, so an
// existing t+50 ms and a new t+30 ms give t+30 ms; the held queue keeps the later, t+50 ms, so no
// hold ends early.
void MdnsResponder::queue_answers(std::map<int, Pending>& queue, int itf, Instant due, bool later,
                                  const std::vector<ResourceRecord>& answers,
                                  const std::vector<ResourceRecord>& additionals) {
  auto [it, fresh] = queue.try_emplace(itf, Pending{due, {}, {}});
  Pending& pending = it->second;
  if (!fresh) pending.due = later ? std::max(pending.due, due) : std::min(pending.due, due);
  for (const ResourceRecord& r : answers) {
    if (!contains(pending.answers, r)) pending.answers.push_back(r);
  }
  for (const ResourceRecord& r : additionals) {
    if (!contains(pending.additionals, r)) pending.additionals.push_back(r);
  }
}

// Sends every batch that is due, drops additionals that repeat an answer, and records the
// multicast time of everything sent.
void MdnsResponder::flush_pending(Instant now) {
  for (std::map<int, Pending>* queue : {&pending_, &held_}) {
    for (auto it = queue->begin(); it != queue->end();) {
      if (it->second.due > now) {
        ++it;
        continue;
      }
      Pending& p = it->second;
      std::erase_if(p.additionals,
                    [&p](const ResourceRecord& r) { return contains(p.answers, r); });
      send_records(it->first, std::nullopt, 0, {}, p.answers, p.additionals);
      note_multicast(now, it->first, p.answers);
      note_multicast(now, it->first, p.additionals);
      it = queue->erase(it);
    }
  }
}

// Splits the answers over as many packets as needed. Each packet repeats the questions, and
// additionals go only into the last one. No answers means no packet, even with additionals.
void MdnsResponder::send_records(int itf, std::optional<Ipv4Endpoint> to, std::uint16_t id,
                                 const std::vector<Question>& questions,
                                 const std::vector<ResourceRecord>& answers,
                                 const std::vector<ResourceRecord>& additionals) {
  const std::uint16_t flags = kFlagResponse | kFlagAuthoritative;
  std::size_t next = 0;
  while (next < answers.size()) {
    MessageBuilder builder(id, flags, kMdnsPacketLimit);
    for (const Question& q : questions) builder.add_question(q);
    std::size_t first = next;
    while (next < answers.size() && builder.add_answer(answers[next])) ++next;
    // The skipped record keeps the loop moving, so it cannot stall.
    if (next == first) ++next;  // one record alone too large for a packet: never sent
    if (next == answers.size()) {
      for (const ResourceRecord& r : additionals) builder.add_additional(r);
    }
    // A packet holding nothing but the questions is not sent.
    if (builder.entries() > questions.size()) {
      out_.push_back(OutgoingPacket{itf, to, std::move(builder).finish()});
    }
  }
}

void MdnsResponder::note_multicast(Instant now, int itf,
                                   const std::vector<ResourceRecord>& records) {
  for (const ResourceRecord& r : records) multicast_at_[record_key(itf, r)] = now;
}

// Forgets sends older than kUnicastRecordGap. It then drops each record already unicast to this
// address within that gap, and every new one once the memory holds kMaxUnicastMemory entries. The
// rest are recorded now. The asker's four address bytes prefix the key, and the port is not part
// of it.
void MdnsResponder::limit_unicast(Instant now, int itf, const Ipv4Address& to,
                                  std::vector<ResourceRecord>& records) {
  if (records.empty()) return;
  std::erase_if(unicast_at_,
                [now](const auto& entry) { return now - entry.second >= kUnicastRecordGap; });
  std::string asker(to.begin(), to.end());
  std::erase_if(records, [&](const ResourceRecord& r) {
    std::string key = asker + record_key(itf, r);
    if (unicast_at_.contains(key) || unicast_at_.size() >= kMaxUnicastMemory) return true;
    unicast_at_.emplace(std::move(key), now);
    return false;
  });
}

std::optional<Instant> MdnsResponder::last_multicast(int itf, const ResourceRecord& r) const {
  auto it = multicast_at_.find(record_key(itf, r));
  if (it == multicast_at_.end()) return std::nullopt;
  return it->second;
}

// The earliest step of any unfinished presence or queued batch, or none when nothing is scheduled.
std::optional<Instant> MdnsResponder::next_wakeup() const {
  std::optional<Instant> next;
  auto consider = [&next](Instant t) {
    if (!next || t < *next) next = t;
  };
  for (const Service& s : services_) {
    for (const auto& [index, p] : s.on) {
      if (p.phase != Phase::kLive) consider(p.next);
    }
  }
  for (const std::map<int, Pending>* queue : {&pending_, &held_}) {
    for (const auto& [index, pending] : *queue) consider(pending.due);
  }
  return next;
}

// Hands over every packet built so far and leaves the list empty.
std::vector<OutgoingPacket> MdnsResponder::take_packets() { return std::exchange(out_, {}); }

}  // namespace vq::discovery
