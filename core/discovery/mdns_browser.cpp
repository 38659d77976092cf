/*
 * Keeps a bounded cache of PTR, SRV, TXT and A records from multicast responses and turns it into
 * BrowseEvents. Each browsed type is queried on a doubling gap. A PTR under a browsed type creates
 * an Instance, whose SRV, TXT and host A records are collected, asked for while missing, and
 * reported as Resolved once all are present. on_message and on_timer both end by evaluating every
 * instance, after which the caller drains take_events and take_packets. Limits per name, per
 * source and in total are kept by evicting whole instances along with their records.
 */
#include "core/discovery/mdns_browser.h"

#include <algorithm>
#include <utility>

namespace vq::discovery {
namespace {

using namespace std::chrono_literals;

// After 4 refresh queries, at about 80, 85, 90 and 95 percent of the TTL, a record that got no
// answer is left to expire.
constexpr int kRefreshes = 4;

// Keys of the cache: the name's key and the type, then the data; all records of one name and
// type share the prefix.
std::string prefix_of(const DnsName& name, RrType type) {
  auto t = static_cast<std::uint16_t>(type);
  std::string key = name_key(name);
  key += '\0';
  // The type goes in high byte first, between two zero bytes.
  key += static_cast<char>(t >> 8);
  key += static_cast<char>(t & 0xFF);
  key += '\0';
  return key;
}

std::string key_of(const ResourceRecord& r) {
  std::string key = prefix_of(r.name, record_type(r));
  // Appending the data bytes keeps records of one name and type but different data as separate
  // entries, while a repeat of the same record maps to the same key.
  std::vector<std::uint8_t> data = rdata_bytes(r.data);
  key.append(data.begin(), data.end());
  return key;
}

bool is_wanted_type(RrType t) {
  // Only these four types are ever cached; any other record in a response is ignored.
  return t == RrType::kPtr || t == RrType::kSrv || t == RrType::kTxt || t == RrType::kA;
}

}  // namespace

MdnsBrowser::MdnsBrowser(std::uint64_t seed) : random_(seed) {}

Instant MdnsBrowser::random_after(Instant now, std::chrono::milliseconds low,
                                  std::chrono::milliseconds high) {
  // Both bounds are inclusive, so 20 ms to 120 ms picks one of 101 whole-millisecond delays.
  std::uniform_int_distribution<std::int64_t> pick(low.count(), high.count());
  return now + std::chrono::milliseconds(pick(random_));
}

void MdnsBrowser::set_interfaces(Instant now, const std::vector<MdnsInterface>& interfaces) {
  // Only an interface index not seen before restarts the browses; dropping an interface or
  // changing one's subnets does not.
  bool added = std::any_of(interfaces.begin(), interfaces.end(), [this](const MdnsInterface& i) {
    return std::none_of(interfaces_.begin(), interfaces_.end(),
                        [&i](const MdnsInterface& old) { return old.index == i.index; });
  });
  interfaces_ = interfaces;
  if (!added) return;
  for (Browse& b : browses_) {
    // Every browse restarts at the first gap, after a random delay of 20 to 120 ms.
    b.next_query = random_after(now, 20ms, 120ms);
    b.gap = kFirstQueryGap;
  }
}

void MdnsBrowser::browse(Instant now, const DnsName& type) {
  for (const Browse& b : browses_) {
    // A type already browsed, compared without ASCII case, is not added twice.
    if (b.type == type) return;
  }
  browses_.push_back(Browse{type, random_after(now, 20ms, 120ms), kFirstQueryGap});
}

void MdnsBrowser::on_message(Instant now, const Received& from, const Message& message) {
  // Only standard responses are used: a nonzero opcode or rcode, a query, or a datagram that was
  // not sent from the mDNS port to the group is ignored.
  if ((message.flags & (kOpcodeMask | kRcodeMask)) != 0) return;
  if ((message.flags & kFlagResponse) == 0) return;
  if (from.source.port != kMdnsPort || !from.to_group) return;
  std::vector<const ResourceRecord*> records;
  for (const ResourceRecord& r : message.answers) records.push_back(&r);
  for (const ResourceRecord& r : message.additionals) records.push_back(&r);
  // A response lists its records in any order, and each kind is wanted only once the one
  // that leads to it is known: instances from PTRs, hosts from SRVs.
  for (RrType pass : {RrType::kPtr, RrType::kSrv, RrType::kTxt, RrType::kA}) {
    // E.g. an A listed before its SRV and PTR is still taken: the PTR pass creates the instance,
    // and the SRV pass caches the host name before the A pass.
    for (const ResourceRecord* r : records) {
      if (record_type(*r) == pass) take(now, from, *r);
    }
  }
  std::vector<Question> questions;
  // Evaluating after taking lets an instance this message completed be reported now, and lets one
  // still missing data be asked for at once, without known answers.
  for (auto& [key, instance] : instances_) evaluate(now, instance, questions);
  if (!questions.empty()) send_query(questions, {});
}

bool MdnsBrowser::wanted(const ResourceRecord& r) const {
  switch (record_type(r)) {
    case RrType::kPtr: {
      const DnsName& target = std::get<PtrData>(r.data).target;
      return std::any_of(browses_.begin(), browses_.end(), [&](const Browse& b) {
        // A PTR counts only when its owner is a browsed type and its target is exactly one label
        // under that type.
        return r.name == b.type && is_child_of(target, b.type);
      });
    }
    case RrType::kSrv:
    case RrType::kTxt:
      // SRV and TXT are wanted only for instances that a PTR has already created.
      return instances_.contains(name_key(r.name));
    case RrType::kA:
      return std::any_of(instances_.begin(), instances_.end(), [&](const auto& entry) {
        // An A is wanted when some instance's cached SRV points at its name.
        for (const Entry* srv : cached(entry.second.name, RrType::kSrv)) {
          if (std::get<SrvData>(srv->record.data).target == r.name) return true;
        }
        return false;
      });
    default:
      return false;
  }
}

const MdnsInterface* MdnsBrowser::interface(int index) const {
  auto it = std::find_if(interfaces_.begin(), interfaces_.end(),
                         [index](const MdnsInterface& i) { return i.index == index; });
  // nullptr when the datagram came on an interface not currently served.
  return it == interfaces_.end() ? nullptr : &*it;
}

void MdnsBrowser::take(Instant now, const Received& from, const ResourceRecord& r) {
  if (!is_wanted_type(record_type(r)) || !wanted(r)) return;
  if (const auto* a = std::get_if<AData>(&r.data)) {
    const MdnsInterface* itf = interface(from.interface);
    // An address outside the subnets of the interface it came on, or one from an unknown
    // interface, is never cached.
    if (itf == nullptr || !is_on_link(a->address, itf->subnets)) return;
  }
  // Shortens an entry's life to at most the goodbye grace from now and stops its refreshes; an
  // entry already due to expire sooner keeps its earlier expiry.
  auto soon = [now](Entry& e) {
    e.expires = std::min(e.expires, now + kGoodbyeGrace);
    e.refresh_at.reset();
  };
  // TTL 0 is a goodbye: the matching cached record expires after the grace instead of at once, and
  // a goodbye for a record not cached is ignored.
  if (r.ttl == 0) {
    auto it = cache_.find(key_of(r));
    if (it != cache_.end()) soon(it->second);
    return;
  }
  if (r.cache_flush) {
    // The sender holds the only true set of this name and type: older others go.
    std::string prefix = prefix_of(r.name, record_type(r));
    for (auto it = cache_.lower_bound(prefix); it != cache_.end() && it->first.starts_with(prefix);
         ++it) {
      Entry& e = it->second;
      // Records received within the grace are spared, so records of one set that arrive close
      // together do not flush each other; the new record is stored below.
      if (!same_data(e.record.data, r.data) && now - e.received > kGoodbyeGrace) soon(e);
    }
  }
  ResourceRecord kept = r;
  // TTLs are capped at kLongestTtl before caching, which also bounds the expiry and refresh times.
  kept.ttl = std::min(r.ttl, kLongestTtl);
  store(now, from.source.address, kept);
}

void MdnsBrowser::store(Instant now, const Ipv4Address& sender, const ResourceRecord& r) {
  std::string key = key_of(r);
  auto it = cache_.find(key);
  // A new key must pass the per-name and total limits; an existing key is only refreshed.
  if (it == cache_.end()) {
    // The PTRs of a type are bounded by the instances instead.
    if (!std::holds_alternative<PtrData>(r.data) &&
        cached(r.name, record_type(r)).size() >= kMaxRecordsPerName) {
      return;
    }
    std::optional<std::string> added;
    if (const auto* ptr = std::get_if<PtrData>(&r.data)) {
      std::string instance = name_key(ptr->target);
      if (!instances_.contains(instance)) {
        // Room is made before the new instance goes in, which may evict another instance from the
        // same sender.
        make_room_for_instance(sender);
        Instance made;
        made.name = ptr->target;
        made.type = name_text(r.name);
        made.source = sender;
        // A running counter, so a smaller value of added means an older instance when victim
        // breaks ties.
        made.added = instances_made_++;
        // Due at once, so the next evaluate asks for its SRV and TXT.
        made.next_lookup = now;
        instances_.emplace(instance, std::move(made));
        added = std::move(instance);
      }
    }
    // The owners of the new record are passed in, so eviction cannot remove the instance the
    // record belongs to.
    if (cache_.size() >= kMaxCachedRecords && !make_room_for_record(owners_of(r))) {
      // An instance stays only while a PTR of it is cached.
      if (added) instances_.erase(*added);
      return;
    }
    it = cache_.emplace(std::move(key), Entry{}).first;
  }
  // Also reached for a repeat of a cached record: its TTL, sender and time are renewed and its
  // refresh count restarts.
  Entry& e = it->second;
  e.record = r;
  e.sender = sender;
  e.received = now;
  // Expiry counts from this reception; e.g. TTL 120 received at t expires at t + 120 s.
  e.expires = now + std::chrono::seconds(r.ttl);
  e.refreshes = 0;
  schedule_refresh(e);
}

// Picks the eligible instance to evict: the oldest one never resolved, if any, or else the oldest
// of the source holding the most eligible instances. E.g. two sources holding 3 each, whose oldest
// were added 5th and 2nd: the one added 2nd goes.
std::optional<std::string> MdnsBrowser::victim(
    const std::function<bool(const Instance&)>& eligible) const {
  const std::string* unresolved = nullptr;  // the oldest that never resolved
  std::map<Ipv4Address, std::pair<std::size_t, const std::string*>> sources;  // count, oldest
  for (const auto& [key, instance] : instances_) {
    if (!eligible(instance)) continue;
    if (!instance.resolved &&
        (unresolved == nullptr || instance.added < instances_.at(*unresolved).added)) {
      unresolved = &key;
    }
    auto& [count, oldest] = sources[instance.source];
    ++count;
    if (oldest == nullptr || instance.added < instances_.at(*oldest).added) oldest = &key;
  }
  if (unresolved != nullptr) return *unresolved;
  const std::string* found = nullptr;  // the oldest of the source holding the most
  std::size_t most = 0;
  for (const auto& [source, held] : sources) {
    const auto& [count, oldest] = held;
    // A tie on count goes to the source whose oldest instance is older.
    if (found == nullptr || count > most ||
        (count == most && instances_.at(*oldest).added < instances_.at(*found).added)) {
      most = count;
      found = oldest;
    }
  }
  // Nothing when no instance is eligible.
  if (found == nullptr) return std::nullopt;
  return *found;
}

void MdnsBrowser::make_room_for_instance(const Ipv4Address& source) {
  std::size_t from_source = static_cast<std::size_t>(
      std::count_if(instances_.begin(), instances_.end(),
                    [&source](const auto& entry) { return entry.second.source == source; }));
  std::optional<std::string> gone;
  // The per-source limit is checked first, so a source at its limit gives up one of its own
  // instances even when the total has room; otherwise a full table gives up any instance. At most
  // one instance goes per call.
  if (from_source >= kMaxInstancesPerSource) {
    gone = victim([&source](const Instance& i) { return i.source == source; });
  } else if (instances_.size() >= kMaxInstances) {
    gone = victim([](const Instance&) { return true; });
  }
  if (gone) evict(*gone);
}

bool MdnsBrowser::make_room_for_record(const std::vector<std::string>& keep) {
  // Evicts whole instances until the cache is under its cap; returns false once no instance
  // outside keep is left, and the caller then drops the record.
  while (cache_.size() >= kMaxCachedRecords) {
    std::optional<std::string> gone = victim([&keep](const Instance& i) {
      return std::find(keep.begin(), keep.end(), name_key(i.name)) == keep.end();
    });
    if (!gone) return false;
    evict(*gone);
  }
  return true;
}

void MdnsBrowser::evict(const std::string& key) {
  auto it = instances_.find(key);
  if (it == instances_.end()) return;
  // A reported instance is announced as gone before its records are dropped.
  if (it->second.reported) {
    events_.push_back(
        BrowseEvent{BrowseEvent::Removed{it->second.type, it->second.reported->full_name}});
  }
  const DnsName name = it->second.name;
  // Every PTR naming this instance goes, under any browsed type; forget then drops its SRV and TXT
  // and any A records no remaining instance points to.
  std::erase_if(cache_, [&name](const auto& entry) {
    const auto* ptr = std::get_if<PtrData>(&entry.second.record.data);
    return ptr != nullptr && ptr->target == name;
  });
  forget(key);
}

std::vector<std::string> MdnsBrowser::owners_of(const ResourceRecord& r) const {
  if (const auto* ptr = std::get_if<PtrData>(&r.data)) return {name_key(ptr->target)};
  // An SRV or TXT belongs to the instance of its own name.
  if (!std::holds_alternative<AData>(r.data)) return {name_key(r.name)};
  std::vector<std::string> owners;
  for (const auto& [key, instance] : instances_) {
    // An A belongs to every instance whose cached SRV targets its host, so the list may be empty.
    for (const Entry* srv : cached(instance.name, RrType::kSrv)) {
      if (std::get<SrvData>(srv->record.data).target == r.name) owners.push_back(key);
    }
  }
  return owners;
}

void MdnsBrowser::schedule_refresh(Entry& e) {
  if (e.refreshes >= kRefreshes) {
    e.refresh_at.reset();
    return;
  }
  // Percent of the TTL, in hundredths: 80, 85, 90 or 95, plus up to 2.
  std::uniform_int_distribution<int> extra(0, 200);
  // E.g. refreshes 1 and extra 100 give 8600, i.e. 86 percent; with a 120 s TTL that is 120000 *
  // 8600 / 10000 = 103200 ms after reception.
  std::int64_t hundredths = (8000 + 500 * e.refreshes + extra(random_));
  auto ttl_ms = std::int64_t{e.record.ttl} * 1000;
  // Measured from reception, not from the previous refresh, so each step lands later within the
  // same TTL.
  e.refresh_at = e.received + std::chrono::milliseconds(ttl_ms * hundredths / 10000);
}

std::vector<const MdnsBrowser::Entry*> MdnsBrowser::cached(const DnsName& name, RrType type) const {
  std::vector<const Entry*> found;
  std::string prefix = prefix_of(name, type);
  for (auto it = cache_.lower_bound(prefix); it != cache_.end() && it->first.starts_with(prefix);
       ++it) {
    // Each match under the prefix is checked again for name and type before it is returned.
    if (it->second.record.name == name && record_type(it->second.record) == type) {
      found.push_back(&it->second);
    }
  }
  return found;
}

void MdnsBrowser::evaluate(Instant now, Instance& instance, std::vector<Question>& questions) {
  // Of several SRVs or TXTs, the most recently received is the one used.
  auto latest = [](const std::vector<const Entry*>& entries) -> const Entry* {
    const Entry* best = nullptr;
    for (const Entry* e : entries) {
      if (best == nullptr || e->received > best->received) best = e;
    }
    return best;
  };
  const Entry* srv = latest(cached(instance.name, RrType::kSrv));
  const Entry* txt = latest(cached(instance.name, RrType::kTxt));
  std::vector<Ipv4Address> addresses;
  const SrvData* srv_data = srv != nullptr ? &std::get<SrvData>(srv->record.data) : nullptr;
  if (srv_data != nullptr) {
    // An address its host sent from itself is one a forger on the link cannot merely name.
    std::vector<Ipv4Address> others;
    for (const Entry* a : cached(srv_data->target, RrType::kA)) {
      const Ipv4Address& address = std::get<AData>(a->record.data).address;
      (a->sender == address ? addresses : others).push_back(address);
    }
    std::sort(addresses.begin(), addresses.end());
    std::sort(others.begin(), others.end());
    addresses.insert(addresses.end(), others.begin(), others.end());
  }
  // Complete needs an SRV, a TXT and at least one address of the SRV's target.
  instance.complete = srv != nullptr && txt != nullptr && !addresses.empty();
  if (instance.complete) {
    // Stays true once set; victim evicts instances that never resolved first.
    instance.resolved = true;
    BrowseEvent::Resolved resolved{instance.type, name_text(instance.name), srv_data->port,
                                   std::move(addresses),
                                   properties_of(std::get<TxtData>(txt->record.data))};
    // Resolved is sent only when something in it changed since the last report, so a refresh with
    // the same data sends nothing.
    if (instance.reported != resolved) {
      instance.reported = resolved;
      events_.push_back(BrowseEvent{std::move(resolved)});
    }
    // A complete instance needs no lookups, and its gap restarts for the next time it lacks data.
    instance.lookup_gap = kFirstQueryGap;
    return;
  }
  if (instance.reported) {
    // Its SRV, TXT or every address ran out while its PTR stays (a device gone without a
    // goodbye answers no refresh): it cannot be reached as it was, so it is gone until they
    // come back.
    events_.push_back(
        BrowseEvent{BrowseEvent::Removed{instance.type, instance.reported->full_name}});
    instance.reported.reset();
  }
  // Lookups wait for next_lookup, and each round asks only for what is missing.
  if (now < instance.next_lookup) return;
  if (srv == nullptr) questions.push_back(Question{instance.name, RrType::kSrv, kClassIn, false});
  if (txt == nullptr) questions.push_back(Question{instance.name, RrType::kTxt, kClassIn, false});
  // The host's A is asked for only once the SRV naming that host is known.
  if (srv_data != nullptr && addresses.empty()) {
    questions.push_back(Question{srv_data->target, RrType::kA, kClassIn, false});
  }
  instance.next_lookup = now + instance.lookup_gap;
  // The gap doubles up to kLongestQueryGap: with a first gap g, lookups go at t, t+g, t+3g, t+7g
  // and so on.
  instance.lookup_gap = std::min<MdnsClock::duration>(instance.lookup_gap * 2, kLongestQueryGap);
}

void MdnsBrowser::forget(const std::string& instance_key) {
  auto it = instances_.find(instance_key);
  if (it == instances_.end()) return;
  DnsName name = it->second.name;
  instances_.erase(it);
  // The hosts that the instances left still point to keep their addresses.
  std::vector<DnsName> hosts;
  for (const auto& [key, instance] : instances_) {
    for (const Entry* srv : cached(instance.name, RrType::kSrv)) {
      hosts.push_back(std::get<SrvData>(srv->record.data).target);
    }
  }
  // PTRs are left alone here: evict erases them itself, and on_timer has already erased the
  // expired one.
  std::erase_if(cache_, [&](const auto& entry) {
    const ResourceRecord& r = entry.second.record;
    switch (record_type(r)) {
      case RrType::kSrv:
      case RrType::kTxt:
        return r.name == name;
      case RrType::kA:
        return std::none_of(hosts.begin(), hosts.end(),
                            [&r](const DnsName& h) { return h == r.name; });
      default:
        return false;
    }
  });
}

void MdnsBrowser::on_timer(Instant now) {
  std::vector<std::string> gone;
  // Expired entries go first; an expired PTR takes its instance with it below.
  std::erase_if(cache_, [&](const auto& entry) {
    const Entry& e = entry.second;
    if (e.expires > now) return false;
    if (const auto* ptr = std::get_if<PtrData>(&e.record.data)) {
      gone.push_back(name_key(ptr->target));
    }
    return true;
  });
  for (const std::string& key : gone) {
    auto it = instances_.find(key);
    // A key may appear twice, e.g. when two expired PTRs name one instance; the second lookup
    // finds nothing.
    if (it == instances_.end()) continue;
    if (it->second.reported) {
      events_.push_back(
          BrowseEvent{BrowseEvent::Removed{it->second.type, it->second.reported->full_name}});
    }
    forget(key);
  }

  std::vector<Question> questions;
  std::vector<ResourceRecord> known;
  // Adds each name and type once, however many cached records share them.
  auto ask = [&questions](const DnsName& name, RrType type) {
    bool asked = std::any_of(questions.begin(), questions.end(),
                             [&](const Question& q) { return q.type == type && q.name == name; });
    if (!asked) questions.push_back(Question{name, type, kClassIn, false});
  };
  for (auto& [key, e] : cache_) {
    if (!e.refresh_at || *e.refresh_at > now) continue;
    ask(e.record.name, record_type(e.record));
    // Counted when asked, whether or not an answer comes.
    ++e.refreshes;
    schedule_refresh(e);
  }
  for (Browse& b : browses_) {
    if (b.next_query > now) continue;
    ask(b.type, RrType::kPtr);
    for (const Entry* e : cached(b.type, RrType::kPtr)) {
      // Known answers carry the TTL they have left; those past half of it are asked for anew.
      auto left = std::chrono::duration_cast<std::chrono::seconds>(e->expires - now);
      // E.g. a 4500 s TTL with 3000 s left is sent as known with TTL 3000; with 2000 s left (4000
      // <= 4500) it is left out, so responders answer it again.
      if (left.count() * 2 <= e->record.ttl) continue;
      ResourceRecord r = e->record;
      r.ttl = static_cast<std::uint32_t>(left.count());
      known.push_back(std::move(r));
    }
    // Browse queries follow their own gap, which doubles up to kLongestQueryGap.
    b.next_query = now + b.gap;
    b.gap = std::min<MdnsClock::duration>(b.gap * 2, kLongestQueryGap);
  }
  for (auto& [key, instance] : instances_) evaluate(now, instance, questions);
  // Known answers go only with timer queries; on_message sends its lookups without them.
  if (!questions.empty()) send_query(questions, known);
}

void MdnsBrowser::send_query(const std::vector<Question>& questions,
                             const std::vector<ResourceRecord>& known) {
  // The same questions go out on every interface served, one run of messages per interface.
  for (const MdnsInterface& itf : interfaces_) {
    MessageBuilder builder(0, 0, kMdnsPacketLimit);
    for (const Question& q : questions) builder.add_question(q);
    for (const ResourceRecord& r : known) {
      if (builder.add_answer(r)) continue;
      // The known answers go on in the next message; this one says so.
      builder.set_truncated(true);
      // The full message goes out with TC set, and a fresh one without questions continues with
      // the answer that did not fit.
      out_.push_back(OutgoingPacket{itf.index, std::nullopt, std::move(builder).finish()});
      builder = MessageBuilder(0, 0, kMdnsPacketLimit);
      builder.add_answer(r);
    }
    // The last message, or the only one, goes out even when there are no known answers.
    out_.push_back(OutgoingPacket{itf.index, std::nullopt, std::move(builder).finish()});
  }
}

std::optional<Instant> MdnsBrowser::next_wakeup() const {
  std::optional<Instant> next;
  auto consider = [&next](Instant t) {
    if (!next || t < *next) next = t;
  };
  for (const Browse& b : browses_) consider(b.next_query);
  for (const auto& [key, e] : cache_) {
    consider(e.expires);
    if (e.refresh_at) consider(*e.refresh_at);
  }
  for (const auto& [key, instance] : instances_) {
    // A complete instance asks nothing, so its lookup time is ignored.
    if (!instance.complete) consider(instance.next_lookup);
  }
  return next;
}

// Drains the queue; the next call returns only what was queued after this one.
std::vector<OutgoingPacket> MdnsBrowser::take_packets() { return std::exchange(out_, {}); }

std::vector<BrowseEvent> MdnsBrowser::take_events() { return std::exchange(events_, {}); }

}  // namespace vq::discovery
