// FrameBudget: the bytes of frames still arriving that several connections may make us hold
// together. A frame is held whole in memory until its last piece comes, so one caller alone
// is bounded by the frame limit; the budget bounds what many of them hold at once, however
// many ids and addresses they come with.
//
//   auto budget = std::make_shared<FrameBudget>(64 << 20);
//   BudgetShare share(budget);
//   if (!share.grow(piece.size())) ...   // the others hold it all: give this frame up
//   share.give_back();                   // the frame is whole
//
// Threads: any; the count sits behind a plain mutex, held only to count.
#ifndef VQ_CORE_SECURE_FRAME_BUDGET_H_
#define VQ_CORE_SECURE_FRAME_BUDGET_H_

#include <cstddef>
#include <memory>
#include <mutex>

namespace vq::secure {

class FrameBudget {
 public:
  explicit FrameBudget(std::size_t total) : available_(total) {}
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  // The bytes nobody holds now.
  std::size_t available() const;

 private:
  friend class BudgetShare;
  // Takes `n` bytes; false, taking nothing, when fewer are available.
  bool take(std::size_t n);
  void give_back(std::size_t n);

  mutable std::mutex mutex_;  // guards available_
  std::size_t available_;
};

// What one frame holds of a budget, given back when it goes. With no budget every growth is
// granted. Move-only; a moved-from share holds nothing.
class BudgetShare {
 public:
  BudgetShare() = default;
  explicit BudgetShare(std::shared_ptr<FrameBudget> budget) : budget_(std::move(budget)) {}
  BudgetShare(BudgetShare&& other) noexcept;
  BudgetShare& operator=(BudgetShare&& other) noexcept;
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  ~BudgetShare() { give_back(); }

  // Holds `n` bytes more; false, holding no more, when the budget lacks them.
  bool grow(std::size_t n);
  // Gives back everything held.
  void give_back();
  // Whether a budget bounds this share.
  bool bounded() const { return budget_ != nullptr; }

 private:
  std::shared_ptr<FrameBudget> budget_;
  std::size_t held_ = 0;
};

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_FRAME_BUDGET_H_
