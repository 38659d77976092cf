/*
 * Turns a reader's peer silence into the wait before the next look, and loops sleeping on those
 * waits until one comes back empty, meaning the peer vanished.
 */
#include "core/secure/vanished_peer.h"

#include "core/async/race.h"

namespace vq::secure {

std::optional<std::chrono::milliseconds> next_look(const std::optional<PeerSilence>& silence,
                                                   std::chrono::milliseconds limit) {
  if (!silence) return limit;
  // E.g. limit 60s and 20s silent: wait the remaining 40s, the earliest the span could pass.
  if (silence->silent < limit) return limit - silence->silent;
  if (silence->unanswered) return std::nullopt;
  return kLookAgain;
}

asio::awaitable<void> until_peer_vanished(const SecureReader& reader, KeepAlive keep_alive) {
  std::chrono::milliseconds limit = give_up_after(keep_alive);
  for (;;) {
    std::optional<std::chrono::milliseconds> wait = next_look(reader.peer_silence(), limit);
    if (!wait) co_return;
    co_await async::sleep_for(*wait);
  }
}

}  // namespace vq::secure
