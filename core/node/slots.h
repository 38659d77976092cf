// Slots: a bound on things under way at once, in all and per key.
//
//   std::optional<Slot> slot =
//       node.greetings.take({{address_text}, WhenFull::kDropFurthestBehind});
//   if (!slot) return;   // too many at once: refuse
//   slot->advance();     // a step made: the caller sent a whole handshake message
//   slot->finish();      // the greeting is done
//   ...                  // the slot is given back when `slot` goes
//
// Each slot is held under one key of each kind the Slots counts: the caller's address for the
// greetings; the sending device and its address for the receives. The engine bounds with them
// what any host on the network can start: connections that have not finished their greeting
// and incoming transfers.
//
// When every slot is held, a claim may displace one that is held rather than be refused: for a
// claim whose first-kind key holds none, the slot furthest behind (the fewest steps made, see
// Slot::advance), of those the oldest of the key holding the most; for one whose key holds some,
// the furthest behind of its own key's; or the oldest slot whose claim said it yields (a new
// device gives way to a saved one). So hosts that hold everything with things that never get
// anywhere cannot keep a newcomer out, and a slow thing under way is never displaced while one
// that has done nothing can go. A displaced slot counts no more; its holder is told through the
// callback it set, and ends what it holds.
//
// A host with more addresses than there are slots could keep such a pool turning as fast as it
// connects, each holder it pushed out pushing out another at once, so that whoever came last
// goes; and one whose every slot makes a step now and then could hold them all. ChurnRules make
// churn cost the churner instead, and bound what a host can shield by the keys it has:
// - The one slot of a first-kind key that stepped last (`shielded_per_key` of them) is not
//   judged while it is held (or, where `fair_chance` is set, for that long after its coming or
//   its last step): its holder's own limits end a slot that stops stepping, and a real caller
//   on a slow link may take seconds between its steps. A real caller greets once at a time; a
//   host's other slots are judged at once, so that a pool of more slots than the host has keys
//   always holds one that a newcomer may take. A claim from a key that holds some is about to
//   be that key's latest: its key's slots are all judged for it.
// - A first-kind key whose slot was displaced, or given back before it finished (Slot::finish),
//   cools: for `cooling` and a random part of `cooling_spread` (so that keys made to cool
//   together do not come back together) it displaces none and takes none of the last `reserve`
//   free slots. Its first such end in `forgiveness` is forgiven instead: a real caller whose
//   attempt was lost dials again without waiting. Cooling and forgiven keys are kept in tables
//   of `cooling_kept` each (bounded_waits.h).
// A real caller finishes and never cools; a churner, pushed out or giving up, leaves the reserve
// to others, and each key of its displaces at most two slots of others per cooling with claims
// that do not finish.
//
// Threads: the node's executor. The counts sit behind a plain mutex, held only to count; a
// displaced holder's callback runs on the thread of the claim that displaced it, after the
// mutex is released.
#ifndef VQ_CORE_NODE_SLOTS_H_
#define VQ_CORE_NODE_SLOTS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vq::node {

class Slots;

// One thing under way, counted until the Slot is destroyed or displaced. Move-only; a
// moved-from Slot counts nothing.
class Slot {
 public:
  Slot(Slot&& other) noexcept = default;
  Slot& operator=(Slot&& other) noexcept;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

  // Gives the slot back now; nothing when it already was. A slot given back before it finished
  // makes its first-kind key cool, unless it is forgiven (ChurnRules).
  void release();

  // What happens when another claim displaces this slot: `displaced` is called once, with no
  // lock held; it replaces what was set before. Nothing is called for a slot given back.
  // `displaced` must stay safe to call for as long as this Slot is held.
  void on_displaced(std::function<void()> displaced);

  // Counts one more step its holder has made (for a greeting: a whole message of its
  // handshake, the hello). When every slot is held, a slot that has made fewer gives way first
  // (WhenFull::kDropFurthestBehind), and a slot that is the last of its key to step is spared
  // (ChurnRules). Nothing when the slot was given back or displaced.
  void advance();

  // Its holder got where it was going: given back from now on, the slot makes no key cool. It
  // still counts, and may still be displaced, until it is given back.
  void finish();

 private:
  friend class Slots;
  struct Counts;
  Slot(std::shared_ptr<Counts> counts, std::uint64_t serial)
      : counts_(std::move(counts)), serial_(serial) {}

  std::shared_ptr<Counts> counts_;  // null once released or moved from
  std::uint64_t serial_ = 0;        // its place among the slots, oldest first
};

// What makes churn cost the churner (see above). The defaults make nothing cool and judge
// every slot.
struct ChurnRules {
  // How long after its coming or its last step the slot of a key that stepped last is spared;
  // none: for as long as it is held.
  std::optional<std::chrono::milliseconds> fair_chance = std::chrono::milliseconds{0};
  std::size_t shielded_per_key = 1;
  std::chrono::milliseconds cooling{0};
  std::chrono::milliseconds cooling_spread{0};
  std::chrono::milliseconds forgiveness{0};
  std::size_t reserve = 0;
  std::size_t cooling_kept = 1;
  // The time as the rules read it; a test gives a clock of its own.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
  // Seeds the draws of the cooling spread; a test gives one to repeat a run.
  std::optional<std::uint32_t> seed;
};

class Slots {
 public:
  // What a claim does when every slot is held.
  enum class WhenFull : std::uint8_t {
    kRefuse,
    // Takes, when the claim's first-kind key does not cool, the judged slot that has made the
    // fewest steps; of those, the oldest of the first-kind key that holds the most. A key that
    // holds some takes only one of its own, spared or not, so it cannot push its way in again
    // and again, each time throwing out another host's; yet a caller whose earlier attempt
    // stalled, still held, is not kept out by it.
    kDropFurthestBehind,
    // Takes the oldest slot whose claim yields.
    kDropYielding,
  };

  struct Claim {
    std::vector<std::string> keys;  // one per kind, in the order of the per-key maxima
    WhenFull when_full = WhenFull::kRefuse;
    bool yields = false;  // a kDropYielding claim may take this slot
  };

  // Why take() refused a claim.
  enum class Refusal : std::uint8_t {
    kKeyFull,   // one of its keys holds its maximum
    kReserved,  // its first-kind key cools, and only the reserve is free
    kNoRoom,    // every slot is held, and it may displace none
  };

  // One kind of key per entry of `max_per_key`.
  // REQUIRES: max_per_key is not empty; each entry is >= 1 and <= max_total;
  // churn.reserve < max_total; churn.cooling_kept >= 1.
  Slots(std::size_t max_total, std::vector<std::size_t> max_per_key, ChurnRules churn = {});

  // A slot for `claim`, or nothing when one of its keys already holds its maximum (kKeyFull), or
  // its first-kind key cools and no more than `reserve` slots are free (kReserved; kNoRoom when
  // none is), or all keys together hold max_total and the claim displaces none (kNoRoom; see
  // WhenFull). Why is set in
  // `*refused` when it is not null; it is left alone when a slot is given. A displaced slot's
  // callback has been called when this returns.
  // REQUIRES: claim.keys holds one key per kind.
  std::optional<Slot> take(Claim claim, Refusal* refused = nullptr);

  // Whether take(claim) would give a slot now; takes nothing.
  // REQUIRES: claim.keys holds one key per kind.
  bool would_take(const Claim& claim) const;

  // How many slots count, in all and for `key` of kind `kind`.
  std::size_t held() const;
  std::size_t held(const std::string& key, std::size_t kind = 0) const;
  // How many slots are not given back yet, displaced ones included.
  std::size_t live() const;
  // Whether first-kind key `key` cools now.
  bool cools(const std::string& key) const;
  // The first-kind keys that hold the most slots, at most `n` of them, the most first (equals
  // in the order of their text), each with how many it holds.
  std::vector<std::pair<std::string, std::size_t>> busiest(std::size_t n) const;

 private:
  std::shared_ptr<Slot::Counts> counts_;
};

}  // namespace vq::node

#endif  // VQ_CORE_NODE_SLOTS_H_
