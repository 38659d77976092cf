/*
 * Keeps each wait in two indexes, until_ by key and by_end_ by end time, and changes both
 * together, so by_end_'s first entry is the wait that ends soonest.
 */
#include "core/node/bounded_waits.h"

#include <algorithm>
#include <cassert>

namespace vq::node {

BoundedWaits::BoundedWaits(std::size_t kept) : kept_(kept) { assert(kept >= 1); }

void BoundedWaits::start(const std::string& key, TimePoint until, TimePoint now) {
  drop_ended(now);
  auto it = until_.find(key);
  if (it != until_.end()) {
    // A shorter or equal wait leaves the key's later end in place.
    if (it->second >= until) return;
    by_end_.erase({it->second, key});
    it->second = until;
  } else {
    // When the table is full, the wait that ends first makes room. Waits that had already ended
    // were dropped above.
    if (until_.size() >= kept_) {
      until_.erase(by_end_.begin()->second);
      by_end_.erase(by_end_.begin());
    }
    until_.emplace(key, until);
  }
  by_end_.emplace(until, key);
}

BoundedWaits::TimePoint BoundedWaits::ends(std::string_view key, TimePoint now) const {
  auto it = until_.find(key);
  return it == until_.end() ? now : std::max(it->second, now);
}

void BoundedWaits::drop_ended(TimePoint now) {
  while (!by_end_.empty() && by_end_.begin()->first <= now) {
    until_.erase(by_end_.begin()->second);
    by_end_.erase(by_end_.begin());
  }
}

}  // namespace vq::node
