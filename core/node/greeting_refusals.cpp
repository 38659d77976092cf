/*
 * Counts greetings turned away and decides when a notice is due, then words that notice;
 * note_refusal updates the caller's GreetingRefusals record, and what it returns feeds
 * refusal_notice.
 */
#include "core/node/greeting_refusals.h"

namespace vq::node {

std::optional<RefusalsToTell> note_refusal(GreetingRefusals& refusals,
                                           std::chrono::steady_clock::time_point now,
                                           std::chrono::milliseconds gap) {
  // Counted before the gap check, so a refusal that goes untold is still in the next notice's
  // count.
  ++refusals.untold;
  if (refusals.told && now - *refusals.told < gap) return std::nullopt;
  RefusalsToTell due{refusals.untold, std::nullopt};
  if (refusals.told)
    due.over = std::chrono::duration_cast<std::chrono::seconds>(now - *refusals.told);
  refusals.untold = 0;
  refusals.told = now;
  return due;
}

std::string refusal_notice(const RefusalsToTell& told,
                           const std::vector<std::pair<std::string, std::size_t>>& busiest) {
  std::string notice = "Every greeting slot is held: " + std::to_string(told.count) +
                       (told.count == 1 ? " connection" : " connections") + " turned away";
  if (told.over) notice += " in the last " + std::to_string(told.over->count()) + " s";
  notice += ". The addresses holding the most greetings:";
  for (std::size_t i = 0; i < busiest.size(); ++i) {
    notice +=
        (i == 0 ? " " : ", ") + busiest[i].first + " (" + std::to_string(busiest[i].second) + ")";
  }
  return notice + ".";
}

}  // namespace vq::node
