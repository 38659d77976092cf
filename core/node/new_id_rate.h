// NewIdRate: how many different ids one address may bring up, counted over a sliding window.
//
//   NewIdRate dials(3, std::chrono::minutes(1), 1024);
//   if (!dials.take(address_text, id, Clock::now())) return;  // too many new ids from there
//
// The engine bounds with it what forged discovery packets can make it do: a beacon may name a
// fresh id each time, so devices the user has not acted towards are dialled for at most a few
// ids per address. An id already counted for the address within the window passes freely, so
// a device's own sightings and reconnects are not held back.
//
// Threads: one at a time; the engine keeps it behind its own mutex.
#ifndef VQ_CORE_NODE_NEW_ID_RATE_H_
#define VQ_CORE_NODE_NEW_ID_RATE_H_

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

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

 private:
  std::size_t per_window_;
  Clock::duration window_;
  std::size_t max_addresses_;
  // Per address, the ids counted and when, oldest first.
  std::unordered_map<std::string, std::deque<std::pair<Clock::time_point, std::string>>> ids_;
};

}  // namespace vq::node

#endif  // VQ_CORE_NODE_NEW_ID_RATE_H_
