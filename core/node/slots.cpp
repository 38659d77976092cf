#include "core/node/slots.h"

#include <cassert>
#include <utility>

namespace vq::node {

struct Slot::Counts {
  Counts(std::size_t total, std::size_t per_key) : max_total(total), max_per_key(per_key) {}
  const std::size_t max_total;
  const std::size_t max_per_key;
  mutable std::mutex mutex;
  std::size_t total = 0;
  std::map<std::string, std::size_t> by_key;  // keys holding none are left out
};

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    release();
    counts_ = std::move(other.counts_);
    key_ = std::move(other.key_);
  }
  return *this;
}

Slot::~Slot() { release(); }

void Slot::release() {
  if (counts_ == nullptr) return;
  {
    std::lock_guard lock(counts_->mutex);
    auto it = counts_->by_key.find(key_);
    assert(it != counts_->by_key.end() && counts_->total > 0);
    if (--it->second == 0) counts_->by_key.erase(it);
    --counts_->total;
  }
  counts_.reset();
}

Slots::Slots(std::size_t max_total, std::size_t max_per_key)
    : counts_(std::make_shared<Slot::Counts>(max_total, max_per_key)) {
  assert(max_per_key >= 1 && max_total >= max_per_key);
}

std::optional<Slot> Slots::take(const std::string& key) {
  {
    std::lock_guard lock(counts_->mutex);
    if (counts_->total >= counts_->max_total) return std::nullopt;
    std::size_t& mine = counts_->by_key[key];
    if (mine >= counts_->max_per_key) return std::nullopt;
    ++mine;
    ++counts_->total;
  }
  return Slot(counts_, key);
}

std::size_t Slots::held() const {
  std::lock_guard lock(counts_->mutex);
  return counts_->total;
}

std::size_t Slots::held(const std::string& key) const {
  std::lock_guard lock(counts_->mutex);
  auto it = counts_->by_key.find(key);
  return it == counts_->by_key.end() ? 0 : it->second;
}

}  // namespace vq::node
