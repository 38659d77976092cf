#include "core/web/client_limits.h"

#include <algorithm>
#include <utility>

#include "core/web/addresses.h"

namespace vq::web {

ConnectionGate::ConnectionGate() : counts_(std::make_shared<Counts>()) {}

ConnectionGate::Admission::~Admission() {
  if (!counts_) return;
  --counts_->total;
  auto it = counts_->by_address.find(address_);
  if (--it->second == 0) counts_->by_address.erase(it);
}

std::optional<ConnectionGate::Admission> ConnectionGate::admit(std::string address) {
  if (counts_->total >= kMaxConnections) return std::nullopt;
  std::size_t& mine = counts_->by_address[address];
  if (mine >= kMaxConnectionsPerAddress) return std::nullopt;
  ++mine;
  ++counts_->total;
  return Admission(counts_, std::move(address));
}

bool WrongPathThrottle::refuses(std::string_view address, Clock::time_point now) const {
  auto it = clear_at_.find(address);
  return it != clear_at_.end() && it->second - now > (kWrongPathBurst - 1) * kWrongPathInterval;
}

void WrongPathThrottle::note_wrong_path(const std::string& address, std::string_view path,
                                        Clock::time_point now) {
  if (!path.starts_with('/')) return;
  const std::string_view first = path.substr(1, path.find('/', 1) - 1);
  if (first.size() != kTokenLength) return;
  if (clear_at_.size() >= kMaxThrottledAddresses && !clear_at_.contains(address)) {
    std::erase_if(clear_at_, [&](const auto& entry) { return entry.second <= now; });
    if (clear_at_.size() >= kMaxThrottledAddresses) {
      clear_at_.erase(
          std::min_element(clear_at_.begin(), clear_at_.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
  }
  Clock::time_point& clear = clear_at_[address];
  clear = std::max(clear, now) + kWrongPathInterval;
}

}  // namespace vq::web
