/*
 * Keeps the passing list behind the node's passing lock: the order in which passing devices were
 * met, the entries each one sent, and a running byte count over those entries. note_passing_peer
 * adds a device and, when the list grows past kMaxPassingPeers, forgets the oldest device without
 * a session, along with its traces in the store, discovery, dialling and delivery. end_passing
 * moves what a device said into its history file, while keep_passing_entry stores new entries and
 * trims them back to the bounds. take_out is how end_passing, forget_passing and note_passing_peer
 * remove a device, and it subtracts that device's entries from entry_bytes.
 */
#include "core/node/passing_peers.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "core/node/peers.h"
#include "core/node/state_save.h"

namespace vq::node {
namespace {

// What an entry costs to keep: its texts, and a fixed part for the record around them.
std::size_t entry_bytes(const storage::ChatEntry& e) {
  // The 128 covers the fixed part of the record. A 5-byte conv, 5-byte sender id, 3-byte name,
  // 2-byte mid and 10-byte text cost 153.
  std::size_t bytes = 128 + e.conv.size() + e.sender_id.size() + e.sender_name.size() +
                      e.mid.size() + (e.text ? e.text->size() : 0);
  if (e.file) {
    bytes += e.file->label.size();
    for (const std::string& path : e.file->paths) bytes += path.size();
  }
  return bytes;
}

// Takes `id` out of the passing list with what it said; nothing when it is not passing.
std::optional<std::deque<storage::ChatEntry>> take_out(PassingPeers& passing,
                                                       const std::string& id) {
  // A device can be in order with no entries yet; it is still taken out, with an empty deque, so
  // the result tells "was passing" apart from "was not".
  auto it = std::find(passing.order.begin(), passing.order.end(), id);
  if (it == passing.order.end()) return std::nullopt;
  passing.order.erase(it);
  std::deque<storage::ChatEntry> said;
  auto kept = passing.entries.find(id);
  if (kept != passing.entries.end()) {
    said = std::move(kept->second);
    passing.entries.erase(kept);
    // Each entry's cost is recomputed with the same function that added it, so entry_bytes drops
    // by exactly what was counted in.
    for (const storage::ChatEntry& e : said) passing.entry_bytes -= entry_bytes(e);
  }
  return said;
}

// Drops the oldest entry of `entries`, keeping the count of bytes.
void drop_oldest(PassingPeers& passing, std::deque<storage::ChatEntry>& entries) {
  // Precondition: entries is not empty.
  passing.entry_bytes -= entry_bytes(entries.front());
  entries.pop_front();
}

// Drops the oldest entries of the device met first that has any until the entries fit.
void fit_entries(PassingPeers& passing) {
  // Devices are walked in the order met, so the one met first loses its oldest entries first. A
  // later device is trimmed only when emptying the earlier ones was not enough.
  for (const std::string& id : passing.order) {
    if (passing.entry_bytes <= kMaxPassingEntryBytes) return;
    auto kept = passing.entries.find(id);
    if (kept == passing.entries.end()) continue;
    while (!kept->second.empty() && passing.entry_bytes > kMaxPassingEntryBytes) {
      drop_oldest(passing, kept->second);
    }
    // The emptied deque is erased, but the device stays in order and so remains passing.
    if (kept->second.empty()) passing.entries.erase(kept);
  }
}

}  // namespace

void note_passing_peer(Node& node, const std::string& id) {
  std::vector<std::string> candidates;
  {
    auto passing = node.passing.peers.lock();
    auto& order = passing->order;
    // A device already passing is not added again, so order never holds the same id twice.
    if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    if (order.size() <= kMaxPassingPeers) return;
    // The ids are copied so the passing lock is released before the sessions lock is taken.
    candidates.assign(order.begin(), order.end());
  }
  // The oldest that is offline goes; a device with a session stays while it is online.
  std::optional<std::string> oldest;
  {
    auto sessions = node.sessions.table.lock();
    for (const std::string& candidate : candidates) {
      // The device just noted is never picked, even when it has no session.
      if (candidate != id && !sessions->contains(candidate)) {
        oldest = candidate;
        break;
      }
    }
  }
  // When every other passing device has a session, none is forgotten and the list stays above the
  // bound.
  if (!oldest) return;
  // Acted towards meanwhile: it stays.
  if (!take_out(*node.passing.peers.lock(), *oldest)) return;
  {
    // The store's lock is taken only after the passing lock has been released.
    auto store = node.store.lock();
    store->state.peers_seen.erase(*oldest);
    store->state.last_read.erase(*oldest);
  }
  node.discovery.discovered.lock()->erase(*oldest);
  node.dialling.reconnect_attempts.lock()->erase(*oldest);
  node.delivery.recent_ids.lock()->erase(*oldest);
  schedule_peers_event(node);
}

bool is_passing(Node& node, const std::string& id) {
  auto passing = node.passing.peers.lock();
  return std::find(passing->order.begin(), passing->order.end(), id) != passing->order.end();
}

void end_passing(Node& node, const std::string& id) {
  std::optional<std::deque<storage::ChatEntry>> said = take_out(*node.passing.peers.lock(), id);
  if (!said) return;
  for (const storage::ChatEntry& entry : *said) {
    // Entries are appended oldest first, ahead of anything the user writes next. After the first
    // failed append, the remaining entries are not appended.
    Status appended = node.chat_log.append(entry.conv, storage::entry_line(entry));
    if (!appended.ok()) {
      log_notice(node, "Could not save chat history: " + appended.to_string());
      break;
    }
  }
  // Scheduled even when an append failed, because the device is no longer in the passing list that
  // the save leaves out.
  schedule_state_save(node);
}

// What the device said is dropped without being written anywhere.
void forget_passing(Node& node, const std::string& id) { take_out(*node.passing.peers.lock(), id); }

bool keep_passing_entry(Node& node, const storage::ChatEntry& entry) {
  auto passing = node.passing.peers.lock();
  const auto& order = passing->order;
  if (std::find(order.begin(), order.end(), entry.conv) == order.end()) return false;
  std::deque<storage::ChatEntry>& kept = passing->entries[entry.conv];
  kept.push_back(entry);
  passing->entry_bytes += entry_bytes(entry);
  // Each call adds one entry, so dropping one keeps the deque at kMaxPassingEntries: the 101st
  // entry pushes out the 1st.
  if (kept.size() > kMaxPassingEntries) drop_oldest(*passing, kept);
  // The byte bound may then trim this device or ones met before it.
  fit_entries(*passing);
  return true;
}

std::optional<std::vector<storage::ChatEntry>> passing_history(Node& node, const std::string& conv,
                                                               std::size_t limit) {
  auto passing = node.passing.peers.lock();
  const auto& order = passing->order;
  if (std::find(order.begin(), order.end(), conv) == order.end()) return std::nullopt;
  std::vector<storage::ChatEntry> last;
  auto kept = passing->entries.find(conv);
  // An empty vector, not nullopt, means the device is passing but nothing of it is kept.
  if (kept == passing->entries.end()) return last;
  const std::deque<storage::ChatEntry>& entries = kept->second;
  // With 100 entries kept and a limit of 10, skip is 90 and the last 10 are returned; a limit
  // above the size skips nothing.
  std::size_t skip = entries.size() > limit ? entries.size() - limit : 0;
  last.assign(entries.begin() + static_cast<std::ptrdiff_t>(skip), entries.end());
  return last;
}

void add_passing_unread(Node& node, const std::map<std::string, std::int64_t>& last_read,
                        std::map<std::string, std::uint32_t>& counts) {
  auto passing = node.passing.peers.lock();
  for (const auto& [conv, entries] : passing->entries) {
    auto mark = last_read.find(conv);
    // Without a read mark, every incoming entry with a timestamp above 0 counts as unread.
    std::int64_t read_until = mark == last_read.end() ? 0 : mark->second;
    std::uint32_t unread = 0;
    for (const storage::ChatEntry& e : entries) {
      if (e.dir == storage::Direction::kIn && e.ts > read_until) ++unread;
    }
    // Counts are added to what the caller already has, not set, and conversations with none unread
    // are left untouched.
    if (unread != 0) counts[conv] += unread;
  }
}

std::set<std::string> passing_peer_ids(Node& node) {
  auto passing = node.passing.peers.lock();
  return std::set<std::string>(passing->order.begin(), passing->order.end());
}

}  // namespace vq::node
