#include "core/node/slots.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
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
        cooling(churn.cooling_kept),
        forgiven(churn.cooling_kept) {}

  struct Holder;
  using Held = std::map<std::uint64_t, Holder>;
  // The slots one key holds, oldest first.
  using Holding = std::vector<Held::iterator>;

  // One slot that counts.
  struct Holder {
    std::vector<std::string> keys;
    bool yields = false;
    std::uint32_t steps = 0;  // made by its holder (Slot::advance)
    TimePoint stepped_at;     // when it was taken or last advanced
    bool finished = false;    // Slot::finish
    std::function<void()> displaced;
    // Its first-kind key's slots, itself among them: an entry of by_key[0], which stays where
    // it is while the key holds any.
    const Holding* siblings = nullptr;
  };

  // Stops counting the slot at `at`, which ended unfinished when `unfinished`; hands back its
  // callback.
  std::function<void()> drop(Held::iterator at, bool unfinished, TimePoint now) {
    if (unfinished) ended_unfinished(at->second.keys[0], now);
    for (std::size_t kind = 0; kind < by_key.size(); ++kind) {
      auto it = by_key[kind].find(at->second.keys[kind]);
      assert(it != by_key[kind].end());
      Holding& holding = it->second;
      auto own = std::find(holding.begin(), holding.end(), at);
      assert(own != holding.end());
      holding.erase(own);
      if (holding.empty()) by_key[kind].erase(it);
    }
    std::function<void()> displaced = std::move(at->second.displaced);
    held.erase(at);
    return displaced;
  }

  // Counts a slot for `claim`, taken at `now`.
  Held::iterator add(Slots::Claim claim, TimePoint now) {
    auto [at, added] = held.emplace(next_serial++, Holder{std::move(claim.keys), claim.yields, 0,
                                                          now, false, nullptr, nullptr});
    assert(added);
    for (std::size_t kind = 0; kind < by_key.size(); ++kind) {
      by_key[kind][at->second.keys[kind]].push_back(at);
    }
    at->second.siblings = &by_key[0].at(at->second.keys[0]);
    return at;
  }

  // A slot of `key` ended before it finished: the key cools, unless this is its first such end
  // within `forgiveness`.
  void ended_unfinished(const std::string& key, TimePoint now) {
    if (churn.forgiveness.count() > 0 && !forgiven.waits(key, now)) {
      forgiven.start(key, now + churn.forgiveness, now);
      return;
    }
    if (churn.cooling.count() <= 0) return;
    std::chrono::milliseconds spread{0};
    if (churn.cooling_spread.count() > 0) {
      spread = std::chrono::milliseconds(
          std::uniform_int_distribution<std::int64_t>(0, churn.cooling_spread.count() - 1)(random));
    }
    cooling.start(key, now + churn.cooling + spread, now);
  }

  // Why `claim` is refused, if it is; otherwise `*displacing` is the slot it displaces,
  // held.end() when one is free.
  std::optional<Slots::Refusal> refuses(const Slots::Claim& claim, TimePoint now,
                                        Held::iterator* displacing) {
    for (std::size_t kind = 0; kind < by_key.size(); ++kind) {
      auto it = by_key[kind].find(claim.keys[kind]);
      if (it != by_key[kind].end() && it->second.size() >= max_per_key[kind]) {
        return Slots::Refusal::kKeyFull;
      }
    }
    const std::size_t free = max_total - held.size();
    if (free <= churn.reserve && cooling.waits(claim.keys[0], now)) {
      return free == 0 ? Slots::Refusal::kNoRoom : Slots::Refusal::kReserved;
    }
    *displacing = held.end();
    if (free > 0) return std::nullopt;
    *displacing = victim(claim, now);
    if (*displacing == held.end()) return Slots::Refusal::kNoRoom;
    return std::nullopt;
  }

  // The slot that `claim` may displace, if any: held.end() otherwise.
  Held::iterator victim(const Slots::Claim& claim, TimePoint now) {
    switch (claim.when_full) {
      case Slots::WhenFull::kRefuse:
        return held.end();
      case Slots::WhenFull::kDropFurthestBehind: {
        // The first of equals is the oldest: `held`, and each key's slots, are in the order
        // they were taken.
        auto best = held.end();
        auto weigh = [&](Held::iterator it) {
          if (best == held.end() || further_behind(it->second, best->second)) best = it;
        };
        // The claim is about to be its key's latest: none of its key's slots is spared for it.
        auto own = by_key[0].find(claim.keys[0]);
        if (own != by_key[0].end()) {
          for (Held::iterator it : own->second) weigh(it);
        } else {
          for (auto it = held.begin(); it != held.end(); ++it) {
            if (!shielded(it, now)) weigh(it);
          }
        }
        return best;
      }
      case Slots::WhenFull::kDropYielding:
        return std::find_if(held.begin(), held.end(),
                            [](const auto& h) { return h.second.yields; });
    }
    return held.end();
  }

  // Whether the slot is not judged yet: fewer than shielded_per_key other slots of its
  // first-kind key stepped after it (of two that stepped at once, the newer after the older),
  // and, where fair_chance is set, it stepped less than that ago.
  bool shielded(Held::iterator slot, TimePoint now) const {
    const Holder& h = slot->second;
    if (churn.fair_chance && now - h.stepped_at >= *churn.fair_chance) return false;
    std::size_t later = 0;
    for (Held::iterator other : *h.siblings) {
      const TimePoint at = other->second.stepped_at;
      if (at > h.stepped_at || (at == h.stepped_at && other->first > slot->first)) ++later;
    }
    return later < churn.shielded_per_key;
  }

  // Whether `a` gives way before `b`, which is older: fewer steps, then a key holding more.
  static bool further_behind(const Holder& a, const Holder& b) {
    if (a.steps != b.steps) return a.steps < b.steps;
    return a.siblings->size() > b.siblings->size();
  }

  const std::size_t max_total;
  const std::vector<std::size_t> max_per_key;
  const ChurnRules churn;
  mutable std::mutex mutex;
  // The slots that count, oldest first; and per kind, the slots each key holds (keys holding
  // none are left out).
  Held held;
  std::vector<std::unordered_map<std::string, Holding>> by_key;
  BoundedWaits cooling;   // first-kind keys
  BoundedWaits forgiven;  // first-kind keys whose unfinished end was forgiven lately
  std::minstd_rand random{churn.seed ? *churn.seed : std::random_device{}()};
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

std::optional<Slot> Slots::take(Claim claim, Refusal* refused) {
  assert(claim.keys.size() == counts_->by_key.size());
  std::function<void()> displaced;
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(counts_->mutex);
    Slot::Counts& c = *counts_;
    const Slot::Counts::TimePoint now = c.churn.clock();
    Slot::Counts::Held::iterator victim;
    if (std::optional<Refusal> why = c.refuses(claim, now, &victim)) {
      if (refused != nullptr) *refused = *why;
      return std::nullopt;
    }
    if (victim != c.held.end()) displaced = c.drop(victim, /*unfinished=*/true, now);
    serial = c.add(std::move(claim), now)->first;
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
  const auto& by_key = counts_->by_key.at(kind);
  auto it = by_key.find(key);
  return it == by_key.end() ? 0 : it->second.size();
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

std::vector<std::pair<std::string, std::size_t>> Slots::busiest(std::size_t n) const {
  std::vector<std::pair<std::string, std::size_t>> keys;
  {
    std::lock_guard lock(counts_->mutex);
    for (const auto& [key, holding] : counts_->by_key[0]) keys.emplace_back(key, holding.size());
  }
  auto more = [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  };
  const std::size_t kept = std::min(n, keys.size());
  std::partial_sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(kept), keys.end(),
                    more);
  keys.resize(kept);
  return keys;
}

bool Slots::cools(const std::string& key) const {
  std::lock_guard lock(counts_->mutex);
  return counts_->cooling.waits(key, counts_->churn.clock());
}

}  // namespace vq::node
