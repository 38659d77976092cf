// Tuning: every timeout, delay and back-off of the engine, in one record.
//
// The defaults are the values the system runs with. Tests shorten them through NodeOptions;
// the program never changes them.
#ifndef VQ_CORE_NODE_TUNING_H_
#define VQ_CORE_NODE_TUNING_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/secure/keep_alive.h"

namespace vq::node {

using std::chrono::milliseconds;

// A budget of frames: `burst` at once, refilled at `per_second`.
struct FrameRate {
  double burst;
  double per_second;
};

struct Tuning {
  // Dialling a device.
  milliseconds tcp_connect_limit{4'000};
  milliseconds handshake_limit{10'000};  // both sides; inside the handshake itself
  milliseconds answer_limit{10'000};     // the welcome that answers our hello
  // Every peer connection, dialled or accepted: how soon a device that vanished without
  // closing is given up.
  secure::KeepAlive keep_alive;
  // When two listening devices find each other, the one whose id sorts later waits this long
  // and dials only if no session has appeared: both dialling at once wastes a connection.
  milliseconds second_dialler_pause{3'000};
  // A beacon sighting younger than this makes the discovered address worth dialling.
  milliseconds beacon_freshness{200'000};
  // A device that greeted us less than this ago stays at the greeting's address, whatever
  // sightings from elsewhere say: they carry no key. As long as a beacon keeps an address
  // fresh; a device that really moved meanwhile dials us from its new address.
  milliseconds greeting_hold{200'000};
  // The window over which the ids of devices that are not saved that are dialled
  // are counted, per address (kNewIdsPerAddress).
  milliseconds new_id_dial_window{60'000};

  // Accepting a connection.
  // A dialler starts its handshake the moment it connects; a caller still silent after this
  // long only holds a greeting slot, and is dropped.
  milliseconds silent_caller_limit{3'000};
  // Greeting slots (slots.h ChurnRules). When every slot is held, the caller of each address
  // that stepped last (came, or sent a whole handshake message or its hello) is not pushed out
  // within this long of its step; none: for as long as the limits of a greeting let it live. A
  // phone on a congested Wi-Fi or a VPN may take seconds between its messages, and greets once
  // at a time. A test sets 0 to have every caller judged at once.
  std::optional<milliseconds> greeting_fair_chance;
  // An address whose greeting was pushed out, or ended before its welcome, cools this long and
  // a random part of greeting_cooling_spread more: meanwhile it pushes out no one and leaves
  // the last kGreetingReserve slots to others. A real device greets at once and is never made
  // to cool; a host that churns gets two pushes per address in this time. The spread keeps the
  // addresses that cooled together from coming back together.
  milliseconds greeting_cooling{60'000};
  milliseconds greeting_cooling_spread{60'000};
  // An address's first greeting to end that way within this long is forgiven, its second makes
  // it cool: a phone whose attempt was lost on a weak Wi-Fi gets in at its next redial.
  milliseconds greeting_forgiveness{60'000};
  // Greetings turned away because every slot is held are told to the user at most once per
  // this, with how many and the addresses holding the most: enough to find the host that holds
  // them, never a line per connection.
  milliseconds greetings_refused_notice_gap{60'000};
  milliseconds first_frame_limit{10'000};  // the caller's hello, counted from the handshake
  milliseconds offer_limit{30'000};        // the offer on a transfer connection
  milliseconds accept_error_pause{100};    // after a failed accept, so errors cannot spin
  // A newcomer turned away because devices the user has not dealt with fill the list is told
  // so every time; the user at most once per this. A host bringing fresh key after fresh key
  // would otherwise bury every other notice under the same line, while one a minute still says
  // that it goes on.
  milliseconds no_room_notice_gap{60'000};
  // The bytes of offers still arriving that all callers together may make us hold: four
  // offers of the largest frame. A caller whose offer finds the budget spent is dropped, and
  // its sender tries again later.
  std::size_t offer_bytes_budget = 64 * 1024 * 1024;

  // One frame of a chat session may take this long to leave; a peer that stops reading then
  // loses the connection instead of growing its queue here.
  milliseconds session_stall_limit{60'000};
  // A chat connection this side gives up on (a session evicted, replaced or refused as the
  // second of two, a device blocked, the engine stopping) is closed this long after its bye at
  // the latest. A sound device reads the bye and closes within a round trip; a few seconds leave
  // a busy phone ample time, and a peer that ignores the bye no longer keeps the connection.
  milliseconds given_up_grace{5'000};
  // What one chat session may send us: messages (msg and everyone together), acknowledgements
  // and info frames. No person typing comes near; a flood is cut to the burst.
  FrameRate message_rate{100, 10};
  FrameRate ack_rate{256, 32};
  FrameRate info_rate{16, 1};

  // Reconnects after a failed dial or a lost session, indexed by the attempts so far; the
  // last entry repeats.
  std::array<milliseconds, 5> reconnect_delays{milliseconds{2'000}, milliseconds{5'000},
                                               milliseconds{15'000}, milliseconds{30'000},
                                               milliseconds{60'000}};
  milliseconds manual_dial_interval{120'000};  // between passes over the manual addresses

  // Debounces: changes inside one window give one event or one write.
  milliseconds peers_event_delay{150};
  milliseconds state_save_delay{500};

  // Shutdown waits at most this long for the beacon's goodbye, and as long again for the mDNS
  // responder to withdraw this device's record.
  milliseconds beacon_stop_limit{1'000};
  milliseconds mdns_stop_limit{1'000};

  // The beacon's schedule: a burst of three beacons asking for answers, the second this long
  // after the first and the third this long after the second; then one every beacon_interval
  // plus a random delay below beacon_jitter.
  std::array<milliseconds, 2> beacon_burst_gaps{milliseconds{1'000}, milliseconds{2'000}};
  milliseconds beacon_interval{60'000};
  milliseconds beacon_jitter{5'000};
  // A hello from one device at an address is answered at most once within this time (and
  // from one address for a few devices at most), and hellos from all addresses at most
  // beacon_answers_per_gap times, so that forged sources cannot turn the beacon into a flood
  // towards one victim. Sixteen a second is more than the hellos of a LAN's devices all
  // starting together; one left unanswered still sees this device's next beacon, or is dialled
  // by it.
  milliseconds beacon_answer_gap{1'000};
  std::size_t beacon_answers_per_gap = 16;

  // Sending files.
  // The receiver's answer to an offer; it asks its user for up to a minute.
  milliseconds offer_reply_limit{90'000};
  // Each frame while acknowledgements are outstanding after the last file.
  milliseconds ok_wait_limit{60'000};
  // One write of a frame or a chunk of file data: a receiver that stops reading must not
  // hold one of the three send permits forever.
  milliseconds send_stall_limit{60'000};
  // The cancel notice of a canceled send and the complete of a finished one; the end of the
  // connection says the same, so the user is not kept waiting by a receiver that does not read.
  milliseconds final_frame_limit{2'000};
  // Waits between the attempts of a sending job, indexed by the interruptions so far less
  // one; the last entry repeats.
  std::array<milliseconds, 5> send_retry_delays{milliseconds{20'000}, milliseconds{40'000},
                                                milliseconds{80'000}, milliseconds{160'000},
                                                milliseconds{300'000}};
  // A sending job gives up once it is older than this (JOB_MAX_AGE); its outbox file is
  // dropped at start from this age on.
  milliseconds job_max_age{86'400'000};
  // A transfer row in a final state leaves the table this long after it entered it.
  milliseconds final_state_retention{60'000};

  // Receiving files: how long an incoming offer waits for the user's answer.
  milliseconds offer_decision_limit{60'000};
  // A receive whose sender sends nothing for this long ends interrupted, to resume when the
  // sender tries again: a sender's own writes give up after send_stall_limit.
  milliseconds receive_idle_limit{300'000};
  // The same before the sender's first file data, when that file starts from its first byte.
  // A sender reads its first file as soon as it is accepted; this leaves a disk waking from
  // sleep ample time, while a sender that begins and goes quiet holds a receive slot for no
  // longer than it may take to send its offer. A file resumed at an offset has the idle limit:
  // its sender first reads and hashes what we hold, gigabytes perhaps.
  milliseconds receive_first_data_limit{30'000};

  // The browser upload server.
  // Ports its listener tries, in order; 0 lets the system choose a free one.
  std::array<std::uint16_t, 5> web_ports{80, 8080, 8000, 47822, 0};
  // A request head, from the connection's start: its first byte, and the whole of it. A
  // browser sends its head at once; a connection that holds its place without one keeps
  // others out (a newcomer closes it when the server is full, client_limits.h).
  milliseconds web_first_byte_limit{5'000};
  milliseconds web_head_limit{10'000};
  // Each read of an upload's body, and each response written: a browser that stops sending
  // or reading gives its connection up.
  milliseconds web_idle_limit{60'000};
  milliseconds web_drain_limit{5'000};  // swallowing what a refused upload still sends
  milliseconds web_publish_delay{150};  // upload progress: at most one event per window
  // A draining session ends this long after its last upload, unless another has begun.
  milliseconds web_settle_delay{3'000};
};

// The reconnect delay after `attempts` reconnects scheduled since the last session.
inline milliseconds reconnect_delay(const Tuning& t, std::uint64_t attempts) {
  std::uint64_t last = t.reconnect_delays.size() - 1;
  return t.reconnect_delays[attempts < last ? attempts : last];
}

// The wait before the next attempt of a sending job after its `interruptions`-th
// interruption (1 for the first).
inline milliseconds send_retry_delay(const Tuning& t, std::uint32_t interruptions) {
  auto last = static_cast<std::uint32_t>(t.send_retry_delays.size() - 1);
  std::uint32_t i = interruptions == 0 ? 0 : interruptions - 1;
  return t.send_retry_delays[i < last ? i : last];
}

}  // namespace vq::node

#endif  // VQ_CORE_NODE_TUNING_H_
