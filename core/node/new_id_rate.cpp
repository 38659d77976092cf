/*
 * Keeps, per address, a deque of ids with the time each was first listed, oldest first. Both take
 * and release start from counted_at, which prunes aged-out entries and makes room for a new
 * address. Released entries stay listed so they still pass take, but they are left out of the
 * per_window count.
 */
#include "core/node/new_id_rate.h"

#include <algorithm>
#include <cassert>

namespace vq::node {

NewIdRate::NewIdRate(std::size_t per_window, Clock::duration window, std::size_t max_addresses)
    : per_window_(per_window), window_(window), max_addresses_(max_addresses) {
  assert(per_window >= 1 && max_addresses >= 1);
}

std::deque<NewIdRate::Counted>& NewIdRate::counted_at(const std::string& address,
                                                      Clock::time_point now) {
  auto it = ids_.find(address);
  if (it == ids_.end()) {
    if (ids_.size() >= max_addresses_) {
      // Forgets the address whose newest entry is oldest; back() is sound because take and release
      // never leave a deque empty.
      auto quietest = std::min_element(ids_.begin(), ids_.end(), [](const auto& a, const auto& b) {
        return a.second.back().at < b.second.back().at;
      });
      ids_.erase(quietest);
    }
    it = ids_.emplace(address, std::deque<Counted>{}).first;
  }
  // Entries aged window or more are dropped: with a 60 s window, one made at 0 s is gone at 60 s.
  auto& counted = it->second;
  while (!counted.empty() && now - counted.front().at >= window_) counted.pop_front();
  return counted;
}

std::size_t NewIdRate::released_in(const std::deque<Counted>& counted) {
  return static_cast<std::size_t>(std::ranges::count(counted, true, &Counted::released));
}

void NewIdRate::make_room_for_released(std::deque<Counted>& counted) {
  if (released_in(counted) >= kMaxReleasedIds) {
    // Entries are appended in time order, so the first released one found is the oldest.
    counted.erase(std::ranges::find(counted, true, &Counted::released));
  }
}

bool NewIdRate::take(const std::string& address, const std::string& id, Clock::time_point now) {
  auto& counted = counted_at(address, now);
  bool known = std::any_of(counted.begin(), counted.end(),
                           [&](const Counted& entry) { return entry.id == id; });
  // A known id passes without a new time, so it leaves the window counted from its first entry.
  if (known) return true;
  // Only unreleased entries count: with per_window 2 and entries "1" (released) and "2", one
  // counts and the id is admitted.
  if (counted.size() - released_in(counted) >= per_window_) return false;
  make_room_for_released(counted);
  counted.push_back({now, id});
  return true;
}

void NewIdRate::release(const std::string& address, const std::string& id, Clock::time_point now) {
  auto& counted = counted_at(address, now);
  bool known = false;
  for (Counted& entry : counted) {
    if (entry.id == id) {
      entry.released = true;
      known = true;
    }
  }
  if (known) return;
  make_room_for_released(counted);
  counted.push_back({now, id, true});
}

}  // namespace vq::node
