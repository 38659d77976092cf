#include "core/secure/frame_budget.h"

#include <utility>

namespace vq::secure {

std::size_t FrameBudget::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

bool FrameBudget::take(std::size_t n) {
  std::lock_guard lock(mutex_);
  if (n > available_) return false;
  available_ -= n;
  return true;
}

void FrameBudget::give_back(std::size_t n) {
  std::lock_guard lock(mutex_);
  available_ += n;
}

BudgetShare::BudgetShare(BudgetShare&& other) noexcept
    : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, 0)) {}

BudgetShare& BudgetShare::operator=(BudgetShare&& other) noexcept {
  if (this != &other) {
    give_back();
    budget_ = std::move(other.budget_);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool BudgetShare::grow(std::size_t n) {
  if (budget_ == nullptr) return true;
  if (!budget_->take(n)) return false;
  held_ += n;
  return true;
}

void BudgetShare::give_back() {
  if (budget_ != nullptr && held_ > 0) budget_->give_back(held_);
  held_ = 0;
}

}  // namespace vq::secure
