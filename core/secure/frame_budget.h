// FrameBudget: the bytes of frames still arriving that several connections may make us hold
// together. A frame is held whole in memory until its last piece comes, so one caller alone
// is bounded by the frame limit; the budget bounds what many of them hold at once, however
// many ids and addresses they come with.
//
//   auto budget = std::make_shared<FrameBudget>(64 << 20, 16 << 20);
//   BudgetShare share(budget, address, /*yields=*/!saved);
//   share.on_displaced([&] { connection.close(); });
//   if (!share.grow(piece.size())) ...   // no room for this frame: give it up
//   share.give_back();                   // the frame is whole
//
// Each share is held under a key (the caller's address), and no key holds more than
// `per_key` of the budget: one host cannot take it all, however many connections it opens.
// When the budget is short, a share that grows takes the room of shares held by others
// rather than fail, one after another until it fits: first those that yield (a device that
// is not saved) when it does not, then those of the key that holds the most, when
// that key holds more than the grower's would hold after growing; of a key, the share whose frame
// began last goes first. A share that yields never displaces one that does not. When a key's own
// bytes are the limit, only a share that does not yield makes room, among the yielding
// shares of its key. If the room cannot be made, nothing is displaced and the growth fails.
// A displaced share counts no more and grows no further; its holder is told through the
// callback it set, and ends the frame (its memory goes when its connection does).
//
// Threads: any; the counts sit behind a plain mutex, held only to count. A displaced holder's
// callback runs on the thread of the growth that displaced it, after the mutex is released.
#ifndef VQ_CORE_SECURE_FRAME_BUDGET_H_
#define VQ_CORE_SECURE_FRAME_BUDGET_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vq::secure {

class FrameBudget {
 public:
  // `total` bytes in all, at most `per_key` of them under one key.
  // REQUIRES: 0 < per_key <= total.
  FrameBudget(std::size_t total, std::size_t per_key);
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  // The bytes nobody holds now.
  std::size_t available() const;
  // The bytes the shares under `key` hold now.
  std::size_t held(const std::string& key) const;

 private:
  friend class BudgetShare;
  struct Holder {
    std::string key;
    bool yields = false;
    std::size_t held = 0;
    std::uint64_t began = 0;  // when its frame took its first bytes, in growth order
    std::function<void()> displaced;
  };
  using Holders = std::map<std::uint64_t, Holder>;

  std::uint64_t join(std::string key, bool yields);
  void leave(std::uint64_t id);
  void on_displaced(std::uint64_t id, std::function<void()> displaced);
  // Holds `n` more bytes for share `id`, displacing others as described above; false, holding
  // and displacing nothing, when it cannot, or when `id` was displaced.
  bool grow(std::uint64_t id, std::size_t n);
  void give_back(std::uint64_t id);

  // The shares that make room for `n` more bytes of `grower`, in the order they go (empty
  // when there is room already); nothing when that room cannot be made. Mutex held.
  std::optional<std::vector<Holders::iterator>> room_for(Holders::iterator grower, std::size_t n);
  // Gives back what `h` holds: its key's count and the budget get it again. Mutex held.
  void release(Holder& h);
  // Stops counting the share at `at` and hands back its callback. Mutex held.
  std::function<void()> displace(Holders::iterator at);

  const std::size_t per_key_;
  mutable std::mutex mutex_;  // guards all below
  std::size_t available_;
  Holders holders_;
  std::map<std::string, std::size_t> by_key_;  // bytes held per key; keys holding none left out
  std::uint64_t next_id_ = 1;
  std::uint64_t next_began_ = 1;
};

// What one connection's frames hold of a budget, under its key; given back when each frame
// is whole, and when the share goes. With no budget every growth is granted. Move-only; a
// moved-from share holds nothing.
class BudgetShare {
 public:
  BudgetShare() = default;
  // A share of `budget` under `key`; `yields` when others may displace it first.
  BudgetShare(std::shared_ptr<FrameBudget> budget, std::string key, bool yields);
  BudgetShare(BudgetShare&& other) noexcept;
  BudgetShare& operator=(BudgetShare&& other) noexcept;
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  ~BudgetShare() { leave(); }

  // Holds `n` bytes more; false, holding no more, when the budget lacks them and no share may
  // make room, or when this share was displaced.
  bool grow(std::size_t n);
  // Gives back everything held.
  void give_back();
  // What happens when another share displaces this one: `displaced` is called once, with no
  // lock held, on the displacing thread; it replaces what was set before. It must stay safe
  // to call for as long as this share lives.
  void on_displaced(std::function<void()> displaced);
  // Whether a budget bounds this share.
  bool bounded() const { return budget_ != nullptr; }

 private:
  void leave();

  std::shared_ptr<FrameBudget> budget_;
  std::uint64_t id_ = 0;
};

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_FRAME_BUDGET_H_
