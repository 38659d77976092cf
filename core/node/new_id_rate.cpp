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
        return a.second.back().first < b.second.back().first;
      });
      ids_.erase(quietest);
    }
    it = ids_.emplace(address, std::deque<std::pair<Clock::time_point, std::string>>{}).first;
  }
  auto& counted = it->second;
  while (!counted.empty() && now - counted.front().first >= window_) counted.pop_front();
  bool known = std::any_of(counted.begin(), counted.end(),
                           [&](const auto& entry) { return entry.second == id; });
  if (known) return true;
  if (counted.size() >= per_window_) return false;
  counted.emplace_back(now, id);
  return true;
}

}  // namespace vq::node
