// Chat sessions: one live secure connection of kind chat per online device.
//
// A device is online exactly while `sessions` holds its Session. start_session registers a
// connection that passed its greeting (accepted or dialled) and starts its two tasks: the
// writer, which sends whatever is queued on the session's channel, and the reader below. When
// both devices dial each other, both keep the connection dialled by the device whose id
// sorts first, so they end up agreeing on one. A connection that loses its place, or never
// gets one, is given up (give_up_session): sent bye, nothing read on it afterwards is handled,
// and it is closed once the device closes its side, or tuning.given_up_grace after the bye at
// the latest, so that no peer keeps a connection this side is done with. A connection that gets
// the place first sends again the messages the device has not acknowledged (unacknowledged.h).
//
// The reader acknowledges each chat message, records it once (a repeated message id is
// acknowledged again but not recorded again), records each acknowledgement as delivered,
// and ends the session when the peer says bye or the connection ends. A device that vanished
// without closing the connection (its network cut) is given up within
// give_up_after(tuning.keep_alive) of its last word, whether or not data to it is pending: by
// the socket's keep-alive and user timeout, or else by the reader's own watch of its silence
// (secure::until_peer_vanished), which closes the connection.
//
// Limits on what a peer sends: a message's text at most kMaxMessageBytes and its id, like an
// acknowledged id, at most kMaxMessageIdBytes; a frame beyond them is dropped unanswered, so
// no peer can grow a history file by more than bounded lines per frame. A frame of a session
// is at most kMaxChatJson: the largest message, every byte of it escaped, fits well inside.
//
// Limits on how fast: messages (msg and everyone together), acknowledgements and info frames
// each have a budget per session (tuning's message_rate, ack_rate and info_rate) that refills
// at a steady rate up to a burst; a frame beyond
// it is dropped as one beyond the size limits is. No person typing comes near them; a flood
// spends them at once. The reader hands the engine's thread on after every kYieldFrames frames,
// so that a flood read in one go cannot starve every other task, nor make the event
// broadcast drop events before the clients' tasks could take them. The writer gives a peer
// that stops reading tuning.session_stall_limit per frame, then closes the connection.
#ifndef VQ_CORE_NODE_SESSION_H_
#define VQ_CORE_NODE_SESSION_H_

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/node/node.h"
#include "core/secure/secure_channel.h"

namespace vq::node {

inline constexpr std::size_t kMaxMessageBytes = 65'536;
inline constexpr std::size_t kMaxMessageIdBytes = 64;
inline constexpr std::size_t kMaxChatJson = 1024 * 1024;
inline constexpr std::size_t kYieldFrames = 32;

using SessionTable = std::unordered_map<std::string, Session>;

// Registers `channel` as the chat session of `peer_id` and starts its reader and writer.
// `we_dialed` tells a dialled connection from an accepted one. The session of a device that is
// not saved (standing.h) beyond the node's bounds on those, in all
// (options.max_new_device_sessions) or at its address
// (options.max_new_device_sessions_per_address), makes the oldest such session there be given up. A
// device the user blocked, and any device once the node is shutting down, gets no session: the
// connection is dropped. Never waits. The node's thread.
void start_session(Node& node, std::string peer_id, secure::SecureChannel channel, bool we_dialed);

// Gives up the connection of `session`, which has left the sessions table or never got in:
// queues bye on it, and makes its reader drop whatever the device sends from now on and close
// the connection once the device has closed its side, or tuning.given_up_grace later at the
// latest. The node's thread.
void give_up_session(const Session& session);

// Removes the session of `peer_id` when it is still the one numbered `serial`; then releases
// the device's id at the session's address from the dial bound on new ids (NewIdRate), stamps
// the device's last-seen time and schedules a state save and a peers event. Otherwise does
// nothing.
void end_session(Node& node, const std::string& peer_id, std::uint64_t serial);

// Remembers `mid` as received from `peer_id` and returns true, or returns false when it is
// among the last kRecentMessageIds ids received from that device.
bool note_message_id(Node& node, const std::string& peer_id, const std::string& mid);

// Takes the session of `peer_id` out of `table`, if any. REQUIRES: the caller holds the
// sessions mutex.
std::optional<Session> remove_session(SessionTable& table, const std::string& peer_id);

// Reads the chat frames of one session until the connection ends, until `given_up` fires and
// the connection is let go (give_up_session), or until the device has vanished and the
// connection is closed; then ends the session and, unless the node is shutting down, asks for a
// reconnect. `acks` is a sender of the session's own channel.
asio::awaitable<void> session_reader(std::shared_ptr<Node> node, secure::SecureReader reader,
                                     std::string peer_id,
                                     async::UnboundedChannel<wire::Frame>::Sender acks,
                                     std::uint64_t serial, async::CancelToken given_up);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_SESSION_H_
