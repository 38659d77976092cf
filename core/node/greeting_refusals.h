// GreetingRefusals: greetings turned away because every greeting slot is held, told to the user
// at most once per a gap.
//
//   std::optional<RefusalsToTell> due =
//       note_refusal(refusals, now, tuning.greetings_refused_notice_gap);
//   if (due) log_notice(node, refusal_notice(*due, greetings.busiest(3)));
//
// A host that holds every slot from many addresses keeps devices out without a word in the
// log; the notice tells how many were turned away since the last one and which addresses hold
// the most, so that a user whose phone cannot connect can find the host. Counting goes on
// between notices, so the next one says how many came meanwhile.
//
// Pure: no I/O, no locks; the caller passes the time and keeps the record behind its mutex.
#ifndef VQ_CORE_NODE_GREETING_REFUSALS_H_
#define VQ_CORE_NODE_GREETING_REFUSALS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vq::node {

struct GreetingRefusals {
  std::uint64_t untold = 0;                                   // turned away since the last notice
  std::optional<std::chrono::steady_clock::time_point> told;  // the last notice, if any
};

// What a notice tells: how many were turned away, and since how long ago when a notice came
// before.
struct RefusalsToTell {
  std::uint64_t count = 0;
  std::optional<std::chrono::seconds> over;
};

// Counts one greeting turned away at `now`. When the last notice is `gap` or more ago, or there
// was none, what the notice due now tells, and counting starts anew.
std::optional<RefusalsToTell> note_refusal(GreetingRefusals& refusals,
                                           std::chrono::steady_clock::time_point now,
                                           std::chrono::milliseconds gap);

// "Every greeting slot is held: {count} connection(s) turned away[ in the last {over} s]. The
// addresses holding the most greetings: {address} ({held}), ...", `busiest` in its order.
std::string refusal_notice(const RefusalsToTell& told,
                           const std::vector<std::pair<std::string, std::size_t>>& busiest);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_GREETING_REFUSALS_H_
