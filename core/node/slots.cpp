#include "core/node/slots.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "core/node/bounded_waits.h"

namespace vq::node {

struct Slot::Counts {
  using TimePoint = std::chrono::steady_clock::time_point;

  Counts(std::size_t total, std::vector<std::size_t> per_key, ChurnRules rules)
      : max_total(total),
        max_per_key(std::move(per_key)),
        churn(std::move(rules)),
        by_key(max_per_key.size()),
        cooling(churn.cooling_kept) {}

  // One slot that counts.
  struct Holder {
    std::vector<std::string> keys;
    bool yields = false;
    std::uint32_t steps = 0;  // made by its holder (Slot::advance)
    TimePoint stepped_at;     // when it was taken or last advanced
    bool finished = false;    // Slot::finish
    std::function<void()> displaced;
  };
  using Held = std::map<std::uint64_t, Holder>;

  // Stops counting the slot at `at`, its first-kind key cooling when `cools`; hands back its
  // callback.
  std::function<void()> drop(Held::iterator at, bool cools, TimePoint now) {
    if (cools) cool(at->second.keys[0], now);
    for (std::size_t kind = 0; kind < by_key.size(); ++kind) {
      auto it = by_key[kind].find(at->second.keys[kind]);
      assert(it != by_key[kind].end() && it->second > 0);
      if (--it->second == 0) by_key[kind].erase(it);
    }
    std::function<void()> displaced = std::move(at->second.displaced);
    held.erase(at);
    return displaced;
  }

  void cool(const std::string& key, TimePoint now) {
    if (churn.cooling.count() <= 0) return;
    std::chrono::milliseconds spread{0};
    if (churn.cooling_spread.count() > 0) {
      spread = std::chrono::milliseconds(
          std::uniform_int_distribution<std::int64_t>(0, churn.cooling_spread.count() - 1)(random));
    }
    cooling.start(key, now + churn.cooling + spread, now);
  }

  // Whether `claim` is refused; otherwise `*displacing` is the slot it displaces, held.end()
  // when one is free.
  bool refuses(const Slots::Claim& claim, TimePoint now, Held::iterator* displacing) {
    for (std::size_t kind = 0; kind < by_key.size(); ++kind) {
      auto it = by_key[kind].find(claim.keys[kind]);
      if (it != by_key[kind].end() && it->second >= max_per_key[kind]) return true;
    }
    const std::size_t free = max_total - held.size();
    if (free <= churn.reserve && cooling.waits(claim.keys[0], now)) return true;
    *displacing = held.end();
    if (free > 0) return false;
    *displacing = victim(claim, now);
    return *displacing == held.end();
  }

  // The slot that `claim` may displace, if any: held.end() otherwise.
  Held::iterator victim(const Slots::Claim& claim, TimePoint now) {
    switch (claim.when_full) {
      case Slots::WhenFull::kRefuse:
        return held.end();
      case Slots::WhenFull::kDropFurthestBehind: {
        if (by_key[0].contains(claim.keys[0])) return held.end();
        // The first of equals is the oldest: `held` is in the order the slots were taken.
        auto best = held.end();
        for (auto it = held.begin(); it != held.end(); ++it) {
          if (now - it->second.stepped_at < churn.fair_chance) continue;
          if (best == held.end() || further_behind(it->second, best->second)) best = it;
        }
        return best;
      }
      case Slots::WhenFull::kDropYielding:
        return std::find_if(held.begin(), held.end(),
                            [](const auto& h) { return h.second.yields; });
    }
    return held.end();
  }

  // Whether `a` gives way before `b`, which is older: fewer steps, then a key holding more.
  bool further_behind(const Holder& a, const Holder& b) const {
    if (a.steps != b.steps) return a.steps < b.steps;
    return by_key[0].at(a.keys[0]) > by_key[0].at(b.keys[0]);
  }

  const std::size_t max_total;
  const std::vector<std::size_t> max_per_key;
  const ChurnRules churn;
  mutable std::mutex mutex;
  // The slots that count, oldest first; and per kind, how many each key holds (keys holding
  // none are left out).
  Held held;
  std::vector<std::map<std::string, std::size_t>> by_key;
  BoundedWaits cooling;  // first-kind keys
  std::minstd_rand random{std::random_device{}()};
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
    if (it != counts_->held.end()) {
      unused = counts_->drop(it, !it->second.finished, counts_->churn.clock());
    }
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
  if (it == counts_->held.end()) return;
  ++it->second.steps;
  it->second.stepped_at = counts_->churn.clock();
}

void Slot::finish() {
  if (counts_ == nullptr) return;
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->held.find(serial_);
  if (it != counts_->held.end()) it->second.finished = true;
}

Slots::Slots(std::size_t max_total, std::vector<std::size_t> max_per_key, ChurnRules churn)
    : counts_(std::make_shared<Slot::Counts>(max_total, std::move(max_per_key), std::move(churn))) {
  assert(!counts_->max_per_key.empty());
  assert(std::all_of(counts_->max_per_key.begin(), counts_->max_per_key.end(),
                     [&](std::size_t max) { return max >= 1 && max <= max_total; }));
  assert(counts_->churn.reserve < max_total);
}

std::optional<Slot> Slots::take(Claim claim) {
  assert(claim.keys.size() == counts_->by_key.size());
  std::function<void()> displaced;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(counts_->mutex);
    Slot::Counts& c = *counts_;
    const Slot::Counts::TimePoint now = c.churn.clock();
    Slot::Counts::Held::iterator victim;
    if (c.refuses(claim, now, &victim)) return std::nullopt;
    if (victim != c.held.end()) displaced = c.drop(victim, /*cools=*/true, now);
    for (std::size_t kind = 0; kind < c.by_key.size(); ++kind) ++c.by_key[kind][claim.keys[kind]];
    serial = c.next_serial++;
    c.held.emplace(
        serial, Slot::Counts::Holder{std::move(claim.keys), claim.yields, 0, now, false, nullptr});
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

bool Slots::would_take(const Claim& claim) const {
  assert(claim.keys.size() == counts_->by_key.size());
  std::lock_guard lock(counts_->mutex);
  Slot::Counts::Held::iterator victim;
  return !counts_->refuses(claim, counts_->churn.clock(), &victim);
}

bool Slots::cools(const std::string& key) const {
  std::lock_guard lock(counts_->mutex);
  return counts_->cooling.waits(key, counts_->churn.clock());
}

}  // namespace vq::node
