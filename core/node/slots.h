// Slots: a bound on things under way at once, in all and per key.
//
//   std::optional<Slot> slot = node.greetings.take(address_text);
//   if (!slot) return;   // too many at once: refuse
//   ...                  // the slot is given back when `slot` goes
//
// The engine bounds with them what any host on the network can start: connections that have
// not finished their greeting (per address) and incoming transfers (per device).
//
// Threads: any; the counts sit behind a plain mutex, held only to count.
#ifndef VQ_CORE_NODE_SLOTS_H_
#define VQ_CORE_NODE_SLOTS_H_

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vq::node {

class Slots;

// One thing under way, counted until the Slot is destroyed. Move-only; a moved-from Slot
// counts nothing.
class Slot {
 public:
  Slot(Slot&& other) noexcept = default;
  Slot& operator=(Slot&& other) noexcept;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

  // Gives the slot back now; nothing when it already was.
  void release();

 private:
  friend class Slots;
  struct Counts;
  Slot(std::shared_ptr<Counts> counts, std::string key)
      : counts_(std::move(counts)), key_(std::move(key)) {}

  std::shared_ptr<Counts> counts_;  // null once released or moved from
  std::string key_;
};

class Slots {
 public:
  // REQUIRES: max_per_key >= 1, max_total >= max_per_key.
  Slots(std::size_t max_total, std::size_t max_per_key);

  // A slot for `key`, or nothing when `key` already holds max_per_key of them or all keys
  // together hold max_total.
  std::optional<Slot> take(const std::string& key);

  // How many slots are held, in all and for `key`.
  std::size_t held() const;
  std::size_t held(const std::string& key) const;

 private:
  std::shared_ptr<Slot::Counts> counts_;
};

}  // namespace vq::node

#endif  // VQ_CORE_NODE_SLOTS_H_
