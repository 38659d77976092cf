// NewIdRate: how many different ids one address may bring up, counted over a sliding window.
//
//   NewIdRate dials(3, std::chrono::minutes(1), 1024);
//   if (!dials.take(address_text, id, Clock::now())) return;  // too many new ids from there
//
// The engine bounds with it what forged discovery packets can make it do: a beacon may name a
// fresh id each time, so devices that are not saved are dialled for at most a few
// ids per address. An id already counted for the address within the window passes freely, so
// a device's own sightings and reconnects are not held back. An id whose session at the address
// has ended is released: it counts no more, so that a device that comes back with a new id (an
// app reinstalled, users taking turns behind one address) is dialled at once, while ids named
// at once are still held to a few. A device that dialled us, and so was never counted, is
// released all the same when its session ends: the reconnect that follows is no new id.
//
// Threads: one at a time; the engine keeps it behind its own mutex.
#ifndef VQ_CORE_NODE_NEW_ID_RATE_H_
#define VQ_CORE_NODE_NEW_ID_RATE_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>

namespace vq::node {

class NewIdRate {
 public:
  using Clock = std::chrono::steady_clock;

  // REQUIRES: per_window >= 1, max_addresses >= 1.
  NewIdRate(std::size_t per_window, Clock::duration window, std::size_t max_addresses);

  // True when `id` was counted for `address` within the window before `now`, or when fewer
  // than per_window ids were and `id` is now counted as well; false, counting nothing,
  // otherwise. When max_addresses addresses are counted, the one whose last id is oldest is
  // forgotten to make room for a new one: a flood of addresses may wear the bound down, never
  // the memory.
  bool take(const std::string& address, const std::string& id, Clock::time_point now);

  // `id` is no longer at `address`: a session with it there ended at `now`, which only a device
  // that proved its key there can make happen. It counts against the address no more, yet
  // still passes freely until it leaves the window (counted from `now` when it was not counted
  // there), so that redialling it is not counted again. Of the released ids of an address,
  // kMaxReleasedIds are kept; the oldest beyond them is new again.
  void release(const std::string& address, const std::string& id, Clock::time_point now);

  static constexpr std::size_t kMaxReleasedIds = 16;

 private:
  struct Counted {
    Clock::time_point at;
    std::string id;
    bool released = false;
  };

  // The ids of `address` within the window before `now`, the address made room for when new.
  std::deque<Counted>& counted_at(const std::string& address, Clock::time_point now);
  // How many ids of `counted` are released.
  static std::size_t released_in(const std::deque<Counted>& counted);
  // Forgets the oldest released id of `counted` when kMaxReleasedIds are.
  static void make_room_for_released(std::deque<Counted>& counted);

  std::size_t per_window_;
  Clock::duration window_;
  std::size_t max_addresses_;
  // Per address, the ids counted and when, oldest first; never empty.
  std::unordered_map<std::string, std::deque<Counted>> ids_;
};

}  // namespace vq::node

#endif  // VQ_CORE_NODE_NEW_ID_RATE_H_
