#include "core/node/new_id_rate.h"

#include <algorithm>
#include <cassert>

namespace vq::node {

NewIdRate::NewIdRate(std::size_t per_window, Clock::duration window, std::size_t max_addresses)
    : per_window_(per_window), window_(window), max_addresses_(max_addresses) {
  assert(per_window >= 1 && max_addresses >= 1);
}

bool NewIdRate::take(const std::string& address, const std::string& id, Clock::time_point now) {
  auto it = ids_.find(address);
  if (it == ids_.end()) {
    if (ids_.size() >= max_addresses_) {
      auto quietest = std::min_element(ids_.begin(), ids_.end(), [](const auto& a, const auto& b) {
        return a.second.back().at < b.second.back().at;
      });
      ids_.erase(quietest);
    }
    it = ids_.emplace(address, std::deque<Counted>{}).first;
  }
  auto& counted = it->second;
  while (!counted.empty() && now - counted.front().at >= window_) counted.pop_front();
  bool known = std::any_of(counted.begin(), counted.end(),
                           [&](const Counted& entry) { return entry.id == id; });
  if (known) return true;
  auto released = [](const Counted& entry) { return entry.released; };
  auto left = static_cast<std::size_t>(std::count_if(counted.begin(), counted.end(), released));
  if (counted.size() - left >= per_window_) return false;
  if (left >= kMaxReleasedIds) {
    counted.erase(std::find_if(counted.begin(), counted.end(), released));
  }
  counted.push_back({now, id});
  return true;
}

void NewIdRate::release(const std::string& address, const std::string& id) {
  auto it = ids_.find(address);
  if (it == ids_.end()) return;
  for (Counted& entry : it->second) {
    if (entry.id == id) entry.released = true;
  }
}

}  // namespace vq::node
