#include "core/node/new_devices.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/node/chat.h"
#include "core/node/devices.h"
#include "core/node/peers.h"
#include "core/node/session.h"
#include "core/node/state_save.h"

namespace vq::node {
namespace {

// What a new device stores: at its address, with the everyone lines it wrote in this run; in
// all, without them, since those stay in the shared file when it goes and are counted apart.
std::uint64_t stored_bytes(const Newcomer& n, bool with_everyone) {
  return kNewDeviceRecordBytes + n.history_bytes + (with_everyone ? n.everyone_bytes : 0);
}

// The new devices that may go to make room for `keep`, weighed; those at `host` only when
// given. Takes the table's, the store's and the sessions' locks one after another.
std::vector<EvictionCandidate> eviction_candidates(Node& node, const std::string& keep,
                                                   const std::optional<std::string>& host) {
  std::vector<std::pair<std::string, Newcomer>> greeted;
  {
    auto table = node.new_devices.table.lock();
    for (const auto& [id, newcomer] : table->devices) {
      if (newcomer.greeted && id != keep) greeted.emplace_back(id, newcomer);
    }
  }
  std::vector<EvictionCandidate> candidates;
  {
    auto store = node.store.lock();
    for (const auto& [id, newcomer] : greeted) {
      auto peer = store->state.peers_seen.find(id);
      if (peer == store->state.peers_seen.end()) continue;
      if (host && peer->second.host != *host) continue;
      auto mark = store->state.last_read.find(id);
      std::int64_t read_until = mark == store->state.last_read.end() ? 0 : mark->second;
      candidates.push_back(EvictionCandidate{id, false, newcomer.last_in > read_until,
                                             peer->second.last_seen,
                                             stored_bytes(newcomer, host.has_value())});
    }
  }
  auto sessions = node.sessions.table.lock();
  for (EvictionCandidate& c : candidates) c.online = sessions->contains(c.id);
  return candidates;
}

// Makes `ids` go: each with everything the node keeps of it, its session ended with bye.
void evict(Node& node, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  for (const std::string& id : ids) {
    std::optional<Session> session = remove_session(*node.sessions.table.lock(), id);
    if (session) give_up_session(*session);
    erase_device(node, id);
  }
  schedule_peers_event(node);
}

// The host `id` last greeted from; empty when it is not remembered.
std::string host_of(Node& node, const std::string& id) {
  auto store = node.store.lock();
  auto peer = store->state.peers_seen.find(id);
  return peer == store->state.peers_seen.end() ? std::string() : peer->second.host;
}

// Makes room at `host` (or in all) for `more` bytes of `keep`, which stores `own` there now,
// making new devices go while `over` holds; false, making none go, when that cannot be done.
bool make_room(Node& node, const std::string& keep, const std::optional<std::string>& host,
               std::uint64_t own, std::uint64_t more,
               const std::function<bool(std::size_t, std::uint64_t)>& over) {
  std::vector<EvictionCandidate> candidates = eviction_candidates(node, keep, host);
  std::uint64_t bytes = own + more;
  for (const EvictionCandidate& c : candidates) bytes += c.bytes;
  if (!host) bytes += node.new_devices.table.lock()->everyone_bytes;
  std::size_t count = candidates.size();
  Evictions evictions = choose_evictions(std::move(candidates), count, bytes, over);
  if (!evictions.fits) return false;
  evict(node, evictions.ids);
  return true;
}

// Makes new devices other than `keep` go while more than `most` would be held at `host` (or
// in all) with `keep`.
void bound_number(Node& node, const std::string& keep, const std::optional<std::string>& host,
                  std::size_t most) {
  std::vector<EvictionCandidate> candidates = eviction_candidates(node, keep, host);
  std::size_t count = candidates.size();
  auto over = [most](std::size_t others, std::uint64_t) { return others + 1 > most; };
  evict(node, choose_evictions(std::move(candidates), count, 0, over).ids);
}

}  // namespace

bool is_new_device(Node& node, const std::string& id) {
  return node.new_devices.table.lock()->devices.contains(id);
}

std::set<std::string> new_device_ids(Node& node) {
  std::set<std::string> ids;
  auto table = node.new_devices.table.lock();
  for (const auto& [id, newcomer] : table->devices) ids.insert(id);
  return ids;
}

void note_sighting_record(Node& node, const std::string& id) {
  std::vector<std::string> gone;
  {
    auto table = node.new_devices.table.lock();
    if (!table->devices.try_emplace(id).second) return;
    table->sightings.push_back(id);
    while (table->sightings.size() > kMaxSightings) {
      gone.push_back(table->sightings.front());
      table->sightings.pop_front();
      table->devices.erase(gone.back());
    }
  }
  if (gone.empty()) return;
  {
    auto store = node.store.lock();
    for (const std::string& sighted : gone) store->state.peers_seen.erase(sighted);
  }
  {
    auto discovered = node.discovery.discovered.lock();
    for (const std::string& sighted : gone) discovered->erase(sighted);
  }
  schedule_peers_event(node);
}

void note_greeted(Node& node, const std::string& id, bool met) {
  {
    auto table = node.new_devices.table.lock();
    auto it = table->devices.find(id);
    if (it == table->devices.end()) {
      if (!met) return;  // saved
      it = table->devices.emplace(id, Newcomer{}).first;
    }
    if (it->second.greeted) return;
    it->second.greeted = true;
    std::erase(table->sightings, id);
  }
  // One more greeted: beyond the bounds of number, one of its address goes, or one of all.
  bound_number(node, id, host_of(node, id), node.options.new_devices.count_per_address);
  bound_number(node, id, std::nullopt, node.options.new_devices.count);
  schedule_state_save(node);
}

void save_device(Node& node, const std::string& id) {
  {
    auto table = node.new_devices.table.lock();
    if (table->devices.erase(id) == 0) return;
    std::erase(table->sightings, id);
  }
  schedule_state_save(node);
}

void forget_new_device(Node& node, const std::string& id) {
  auto table = node.new_devices.table.lock();
  table->devices.erase(id);
  std::erase(table->sightings, id);
}

bool admit_entry(Node& node, const storage::ChatEntry& entry, std::uint64_t line_bytes) {
  const std::string& id = entry.sender_id;
  bool everyone = entry.conv != id;
  bool file = entry.kind == storage::EntryKind::kFile;
  const NewDeviceBounds& bounds = node.options.new_devices;
  std::optional<Newcomer> newcomer;
  {
    auto table = node.new_devices.table.lock();
    auto it = table->devices.find(id);
    if (it != table->devices.end()) newcomer = it->second;
    if (newcomer && !file) {
      if (newcomer->history_bytes + newcomer->everyone_bytes + line_bytes > bounds.bytes_each) {
        return false;
      }
      if (everyone && table->everyone_bytes + line_bytes > bounds.everyone_bytes) return false;
    }
  }
  // Neither saved nor new: forgotten, or never greeted, and nothing of it is written.
  if (!newcomer) return node.store.lock()->state.peers_seen.contains(id);
  if (!newcomer->greeted) return false;
  // Room at its address first, so that one address's flood makes its own devices go before any
  // other's; then in all.
  std::uint64_t share = bounds.bytes / 2;
  auto over_share = [share](std::size_t, std::uint64_t bytes) { return bytes > share; };
  auto over_all = [&bounds](std::size_t, std::uint64_t bytes) { return bytes > bounds.bytes; };
  bool room =
      make_room(node, id, host_of(node, id), stored_bytes(*newcomer, true), line_bytes,
                over_share) &&
      make_room(node, id, std::nullopt, stored_bytes(*newcomer, false), line_bytes, over_all);
  if (!room && !file) return false;
  auto table = node.new_devices.table.lock();
  auto it = table->devices.find(id);
  if (it == table->devices.end()) return false;
  if (everyone) {
    it->second.everyone_bytes += line_bytes;
    table->everyone_bytes += line_bytes;
  } else {
    it->second.history_bytes += line_bytes;
    it->second.last_in = std::max(it->second.last_in, entry.ts);
  }
  return true;
}

std::map<std::string, bool> new_device_standing(Node& node) {
  std::map<std::string, bool> standing;
  auto table = node.new_devices.table.lock();
  for (const auto& [id, newcomer] : table->devices) standing.emplace(id, newcomer.greeted);
  return standing;
}

void mark_standing(const std::map<std::string, bool>& standing, storage::State& state) {
  for (const auto& [id, greeted] : standing) {
    auto peer = state.peers_seen.find(id);
    if (peer == state.peers_seen.end()) continue;
    if (greeted) {
      peer->second.new_device = true;
    } else {
      state.peers_seen.erase(peer);
      state.last_read.erase(id);
    }
  }
}

void restore_new_devices(Node& node) {
  std::vector<std::string> ids;
  {
    auto store = node.store.lock();
    for (auto& [id, peer] : store->state.peers_seen) {
      if (!peer.new_device) continue;
      peer.new_device = false;
      ids.push_back(id);
    }
  }
  for (const std::string& id : ids) {
    Newcomer newcomer;
    newcomer.greeted = true;
    if (owns_history_file(node, id)) {
      std::error_code ec;
      std::uintmax_t size = std::filesystem::file_size(node.chat_log.path_of(id), ec);
      if (!ec) newcomer.history_bytes = size;
      std::vector<storage::ChatEntry> newest = node.chat_log.load(id, 1);
      if (!newest.empty()) newcomer.last_in = newest.back().ts;
    }
    node.new_devices.table.lock()->devices.emplace(id, newcomer);
  }
}

Evictions choose_evictions(std::vector<EvictionCandidate> candidates, std::size_t count,
                           std::uint64_t bytes,
                           const std::function<bool(std::size_t, std::uint64_t)>& over) {
  std::sort(candidates.begin(), candidates.end(),
            [](const EvictionCandidate& a, const EvictionCandidate& b) {
              return std::tie(a.online, a.unread, a.last_seen, a.id) <
                     std::tie(b.online, b.unread, b.last_seen, b.id);
            });
  Evictions evictions;
  for (const EvictionCandidate& c : candidates) {
    if (!over(count, bytes)) break;
    evictions.ids.push_back(c.id);
    count = count > 0 ? count - 1 : 0;
    bytes = bytes > c.bytes ? bytes - c.bytes : 0;
  }
  evictions.fits = !over(count, bytes);
  return evictions;
}

}  // namespace vq::node
