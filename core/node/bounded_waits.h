// BoundedWaits: keys made to wait, each until a time of its own, in a table of bounded size.
//
//   BoundedWaits cooling(4096);
//   cooling.start("192.168.1.7", now + 60s, now);
//   if (cooling.waits("192.168.1.7", now)) ...  // true until then
//
// The table holds at most `kept` keys: a key started when it is full takes the place of the
// one whose wait ends first. A host with more keys (addresses) than that can thus bring one
// back early; the bound keeps what the host can make it hold.
//
// Pure: no I/O, no locks; the caller passes the time.
#ifndef VQ_CORE_NODE_BOUNDED_WAITS_H_
#define VQ_CORE_NODE_BOUNDED_WAITS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace vq::node {

class BoundedWaits {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // REQUIRES: kept >= 1.
  explicit BoundedWaits(std::size_t kept);

  // Makes `key` wait until `until`, or later if it already waits longer. Waits that ended by
  // `now` are dropped first.
  void start(const std::string& key, TimePoint until, TimePoint now);

  // When the wait of `key` ends; `now` when it does not wait at `now`.
  TimePoint ends(std::string_view key, TimePoint now) const;

  // Whether `key` waits at `now`.
  bool waits(std::string_view key, TimePoint now) const { return ends(key, now) > now; }

 private:
  void drop_ended(TimePoint now);

  std::size_t kept_;
  std::map<std::string, TimePoint, std::less<>> until_;
  std::set<std::pair<TimePoint, std::string>> by_end_;  // the same waits, the first to end first
};

}  // namespace vq::node

#endif  // VQ_CORE_NODE_BOUNDED_WAITS_H_
