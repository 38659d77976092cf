// KeepAlive: how soon a peer connection gives up on a device that vanished without closing it
// (its network cut, its power gone), so that its session ends and the device shows offline.
#ifndef VQ_CORE_SECURE_KEEP_ALIVE_H_
#define VQ_CORE_SECURE_KEEP_ALIVE_H_

#include <chrono>

namespace vq::secure {

// An idle connection is probed after `idle` of silence, then every `interval`, and given up
// after `probes` unanswered probes. Probes only run while nothing sent is waiting for the
// peer's acknowledgement, and Linux keeps resending such data for about fifteen minutes: the
// same span, idle + probes * interval, also bounds how long sent data may go unacknowledged.
// That bound counts from the first data left unacknowledged, not from the peer's last word,
// and Linux may overrun it (vanished_peer.h), so a chat session also watches the peer's
// silence itself. Together they notice a vanished device within a minute of its last word,
// whether or not data is pending. Tests shorten them; the program never does.
struct KeepAlive {
  std::chrono::seconds idle{30};
  std::chrono::seconds interval{10};
  int probes = 3;
};

// How long a connection lasts without a word from its peer: idle + probes * interval.
inline std::chrono::milliseconds give_up_after(const KeepAlive& k) {
  return k.idle + k.probes * k.interval;
}

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_KEEP_ALIVE_H_
