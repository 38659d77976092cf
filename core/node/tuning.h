// Tuning: every timeout, delay and back-off of the engine, in one record.
//
// The defaults are the values the system runs with. Tests shorten them through NodeOptions;
// the program never changes them.
#ifndef VQ_CORE_NODE_TUNING_H_
#define VQ_CORE_NODE_TUNING_H_

#include <array>
#include <chrono>
#include <cstdint>

namespace vq::node {

using std::chrono::milliseconds;

struct Tuning {
  // Dialling a device.
  milliseconds tcp_connect_limit{4'000};
  milliseconds handshake_limit{10'000};  // both sides; inside the handshake itself
  milliseconds answer_limit{10'000};     // the welcome that answers our hello
  // When two listening devices find each other, the one whose id sorts later waits this long
  // and dials only if no session has appeared: both dialling at once wastes a connection.
  milliseconds second_dialler_pause{3'000};
  // A beacon sighting younger than this makes the discovered address worth dialling.
  milliseconds beacon_freshness{200'000};

  // Accepting a connection.
  milliseconds first_frame_limit{10'000};  // the caller's hello, counted from the handshake
  milliseconds offer_limit{30'000};        // the offer on a transfer connection
  milliseconds accept_error_pause{100};    // after a failed accept, so errors cannot spin

  // Reconnects after a failed dial or a lost session, indexed by the attempts so far; the
  // last entry repeats.
  std::array<milliseconds, 5> reconnect_delays{milliseconds{2'000}, milliseconds{5'000},
                                               milliseconds{15'000}, milliseconds{30'000},
                                               milliseconds{60'000}};
  milliseconds manual_dial_interval{120'000};  // between passes over the manual addresses

  // Debounces: changes inside one window give one event or one write.
  milliseconds peers_event_delay{150};
  milliseconds state_save_delay{500};

  // Shutdown waits at most this long for the beacon's goodbye.
  milliseconds beacon_stop_limit{1'000};
};

// The reconnect delay after `attempts` reconnects scheduled since the last session.
inline milliseconds reconnect_delay(const Tuning& t, std::uint64_t attempts) {
  std::uint64_t last = t.reconnect_delays.size() - 1;
  return t.reconnect_delays[attempts < last ? attempts : last];
}

}  // namespace vq::node

#endif  // VQ_CORE_NODE_TUNING_H_
