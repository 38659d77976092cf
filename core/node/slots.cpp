#include "core/node/slots.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace vq::node {

struct Slot::Counts {
  Counts(std::size_t total, std::vector<std::size_t> per_key)
      : max_total(total), max_per_key(std::move(per_key)), by_key(max_per_key.size()) {}

  // One slot that counts.
  struct Holder {
    std::vector<std::string> keys;
    bool yields = false;
    std::uint32_t steps = 0;  // made by its holder (Slot::advance)
    std::function<void()> displaced;
  };

  // Stops counting the slot at `at`, and hands back its callback.
  std::function<void()> drop(std::map<std::uint64_t, Holder>::iterator at) {
    for (std::size_t kind = 0; kind < by_key.size(); ++kind) {
      auto it = by_key[kind].find(at->second.keys[kind]);
      assert(it != by_key[kind].end() && it->second > 0);
      if (--it->second == 0) by_key[kind].erase(it);
    }
    std::function<void()> displaced = std::move(at->second.displaced);
    held.erase(at);
    return displaced;
  }

  // The slot that `claim` may displace, if any: held.end() otherwise.
  std::map<std::uint64_t, Holder>::iterator victim(const Slots::Claim& claim) {
    switch (claim.when_full) {
      case Slots::WhenFull::kRefuse:
        return held.end();
      case Slots::WhenFull::kDropFurthestBehind:
        if (by_key[0].contains(claim.keys[0])) return held.end();
        // The first of equals is the oldest: `held` is in the order the slots were taken.
        return std::min_element(held.begin(), held.end(), [this](const auto& a, const auto& b) {
          if (a.second.steps != b.second.steps) return a.second.steps < b.second.steps;
          return by_key[0].at(a.second.keys[0]) > by_key[0].at(b.second.keys[0]);
        });
      case Slots::WhenFull::kDropYielding:
        return std::find_if(held.begin(), held.end(),
                            [](const auto& h) { return h.second.yields; });
    }
    return held.end();
  }

  const std::size_t max_total;
  const std::vector<std::size_t> max_per_key;
  mutable std::mutex mutex;
  // The slots that count, oldest first; and per kind, how many each key holds (keys holding
  // none are left out).
  std::map<std::uint64_t, Holder> held;
  std::vector<std::map<std::string, std::size_t>> by_key;
  std::uint64_t next_serial = 1;
  std::size_t live = 0;  // slots not yet given back, displaced ones included
};

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::move(other.counts_);
    serial_ = other.serial_;
  }
  return *this;
}

Slot::~Slot() { release(); }

void Slot::release() {
  if (counts_ == nullptr) return;
  std::function<void()> unused;
  {
    std::lock_guard lock(counts_->mutex);
    auto it = counts_->held.find(serial_);
    if (it != counts_->held.end()) unused = counts_->drop(it);
    --counts_->live;
  }
  counts_.reset();
}

void Slot::on_displaced(std::function<void()> displaced) {
  if (counts_ == nullptr) return;
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->held.find(serial_);
  if (it != counts_->held.end()) it->second.displaced = std::move(displaced);
}

void Slot::advance() {
  if (counts_ == nullptr) return;
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->held.find(serial_);
  if (it != counts_->held.end()) ++it->second.steps;
}

Slots::Slots(std::size_t max_total, std::vector<std::size_t> max_per_key)
    : counts_(std::make_shared<Slot::Counts>(max_total, std::move(max_per_key))) {
  assert(!counts_->max_per_key.empty());
  assert(std::all_of(counts_->max_per_key.begin(), counts_->max_per_key.end(),
                     [&](std::size_t max) { return max >= 1 && max <= max_total; }));
}

std::optional<Slot> Slots::take(Claim claim) {
  assert(claim.keys.size() == counts_->by_key.size());
  std::function<void()> displaced;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(counts_->mutex);
    Slot::Counts& c = *counts_;
    for (std::size_t kind = 0; kind < c.by_key.size(); ++kind) {
      auto it = c.by_key[kind].find(claim.keys[kind]);
      if (it != c.by_key[kind].end() && it->second >= c.max_per_key[kind]) return std::nullopt;
    }
    if (c.held.size() >= c.max_total) {
      auto victim = c.victim(claim);
      if (victim == c.held.end()) return std::nullopt;
      displaced = c.drop(victim);
    }
    for (std::size_t kind = 0; kind < c.by_key.size(); ++kind) ++c.by_key[kind][claim.keys[kind]];
    serial = c.next_serial++;
    c.held.emplace(serial, Slot::Counts::Holder{std::move(claim.keys), claim.yields, 0, nullptr});
    ++c.live;
  }
  if (displaced) displaced();
  return Slot(counts_, serial);
}

std::size_t Slots::held() const {
  std::lock_guard lock(counts_->mutex);
  return counts_->held.size();
}

std::size_t Slots::held(const std::string& key, std::size_t kind) const {
  std::lock_guard lock(counts_->mutex);
  const auto& counts = counts_->by_key.at(kind);
  auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

std::size_t Slots::live() const {
  std::lock_guard lock(counts_->mutex);
  return counts_->live;
}

}  // namespace vq::node
