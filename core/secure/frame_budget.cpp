/*
 * Tracks how many bytes of half-arrived frames each share, each key and the whole budget hold, all
 * under mutex_. grow() asks room_for() for a list of victims, removes them with displace(), and
 * only then adds its own bytes; the victims' callbacks run after the lock is released. A displaced
 * or departed holder is erased from holders_, so every later call with its id finds nothing and
 * does nothing. BudgetShare turns this id-based interface into a move-only handle that leaves the
 * budget when it goes.
 */
#include "core/secure/frame_budget.h"

#include <cassert>
#include <set>
#include <tuple>
#include <utility>

namespace vq::secure {

FrameBudget::FrameBudget(std::size_t total, std::size_t per_key)
    : per_key_(per_key), available_(total) {
  assert(per_key > 0 && per_key <= total);
}

std::size_t FrameBudget::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t FrameBudget::held(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = by_key_.find(key);
  return found == by_key_.end() ? 0 : found->second;
}

std::uint64_t FrameBudget::join(std::string key, bool yields) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  holders_.emplace(id, Holder{std::move(key), yields, 0, 0, nullptr});
  return id;
}

void FrameBudget::leave(std::uint64_t id) {
  // Declared before the lock, so the callback taken from the holder is destroyed only after the
  // mutex is unlocked.
  std::function<void()> unused;
  std::lock_guard lock(mutex_);
  auto at = holders_.find(id);
  if (at != holders_.end()) unused = displace(at);
}

void FrameBudget::on_displaced(std::uint64_t id, std::function<void()> displaced) {
  std::lock_guard lock(mutex_);
  auto at = holders_.find(id);
  if (at != holders_.end()) at->second.displaced = std::move(displaced);
}

std::optional<std::vector<FrameBudget::Holders::iterator>> FrameBudget::room_for(
    Holders::iterator grower, std::size_t n) {
  const Holder& g = grower->second;
  // The counts as they would be once the shares chosen so far were gone.
  std::map<std::string, std::size_t> keys = by_key_;
  std::size_t available = available_;
  std::set<std::uint64_t> chosen;
  std::vector<Holders::iterator> victims;
  auto held_by = [&keys](const std::string& key) {
    auto found = keys.find(key);
    return found == keys.end() ? 0 : found->second;
  };
  for (;;) {
    const std::size_t own = held_by(g.key);
    const bool key_short = own + n > per_key_;
    // Example: shares a20, a20, b30, c25 leave 5 free; "d" growing by 10 is short of budget, not
    // of key, so a share goes and the loop checks again.
    if (!key_short && available >= n) return victims;
    // Which share goes first: one that yields to the grower, then the busiest key, then the
    // frame that began last.
    auto rank = [&](const Holder& v) {
      // Tuples compare left to right, so outranking wins first, then the larger simulated key
      // count, then the larger began (the later frame); in the example both "a" shares rank on 40,
      // and the later one goes, freeing 20.
      return std::tuple(!g.yields && v.yields, held_by(v.key), v.began);
    };
    Holders::iterator best = holders_.end();
    for (auto it = holders_.begin(); it != holders_.end(); ++it) {
      const Holder& v = it->second;
      // Skips shares already chosen and shares holding nothing, since removing those frees no
      // room.
      if (it == grower || v.held == 0 || chosen.contains(it->first)) continue;
      const bool outranked = !g.yields && v.yields;
      if (key_short) {
        // Only the key's own shares free its room.
        if (v.key != g.key || !outranked) continue;
      } else if (!outranked && (v.yields != g.yields || held_by(v.key) <= own + n)) {
        // An equal gives way only from a key that holds more than the grower's would.
        continue;
      }
      if (best == holders_.end() || rank(v) > rank(best->second)) best = it;
    }
    if (best == holders_.end()) return std::nullopt;
    chosen.insert(best->first);
    victims.push_back(best);
    keys[best->second.key] -= best->second.held;
    available += best->second.held;
  }
}

void FrameBudget::release(Holder& h) {
  if (h.held == 0) return;
  auto key = by_key_.find(h.key);
  assert(key != by_key_.end() && key->second >= h.held);
  // Erasing at zero keeps the rule that by_key_ lists only keys holding bytes.
  if ((key->second -= h.held) == 0) by_key_.erase(key);
  available_ += h.held;
  h.held = 0;
}

std::function<void()> FrameBudget::displace(Holders::iterator at) {
  release(at->second);
  std::function<void()> displaced = std::move(at->second.displaced);
  // Erasing ends the share: its id no longer resolves, so grow returns false and give_back and
  // leave do nothing for it.
  holders_.erase(at);
  return displaced;
}

bool FrameBudget::grow(std::uint64_t id, std::size_t n) {
  std::vector<std::function<void()>> told;
  {
    std::lock_guard lock(mutex_);
    auto at = holders_.find(id);
    // A displaced or departed share fails here, holding nothing.
    if (at == holders_.end()) return false;
    if (n == 0) return true;
    std::optional<std::vector<Holders::iterator>> victims = room_for(at, n);
    if (!victims) return false;
    // Erasing victims leaves `at` valid: map erasure invalidates only the erased iterators, and
    // room_for never picks the grower.
    for (Holders::iterator victim : *victims) told.push_back(displace(victim));
    Holder& h = at->second;
    // began is stamped only on a frame's first bytes, so later pieces keep the frame's place in
    // the "began last" ranking.
    if (h.held == 0) h.began = next_began_++;
    h.held += n;
    by_key_[h.key] += n;
    available_ -= n;
  }
  for (const std::function<void()>& displaced : told) {
    if (displaced) displaced();
  }
  return true;
}

void FrameBudget::give_back(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto at = holders_.find(id);
  if (at != holders_.end()) release(at->second);
}

BudgetShare::BudgetShare(std::shared_ptr<FrameBudget> budget, std::string key, bool yields)
    : budget_(std::move(budget)), id_(budget_->join(std::move(key), yields)) {}

BudgetShare::BudgetShare(BudgetShare&& other) noexcept
    : budget_(std::move(other.budget_)), id_(std::exchange(other.id_, 0)) {}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
  if (this != &other) {
    // Leaves the old budget first, so its bytes are given back before this share takes over
    // another's id.
    leave();
    budget_ = std::move(other.budget_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

bool BudgetShare::grow(std::size_t n) { return budget_ == nullptr || budget_->grow(id_, n); }

void BudgetShare::give_back() {
  if (budget_ != nullptr) budget_->give_back(id_);
}

void BudgetShare::on_displaced(std::function<void()> displaced) {
  if (budget_ != nullptr) budget_->on_displaced(id_, std::move(displaced));
}

void BudgetShare::leave() {
  if (budget_ != nullptr) budget_->leave(id_);
  // Resetting makes a later leave(), such as the destructor's, a no-op.
  budget_.reset();
}

}  // namespace vq::secure
