// Dialling other devices: whether to dial, where, and the greeting of an outgoing connection.
//
// connect_peer opens one authenticated connection and exchanges greetings; it records
// nothing. connect_session dials for a chat session under the in-progress guard and, on
// success, remembers the device and starts its session. ensure_connected decides whether a
// device needs a dial now and starts connect_task for it; when two listening devices find each
// other, the one whose id sorts first dials at once and the other only after
// second_dialler_pause, and only if no session has appeared by then.
//
// Failures are texts for the caller (the request that asked, or the reconnect schedule);
// nothing here publishes a notice.
#ifndef VQ_CORE_NODE_DIAL_H_
#define VQ_CORE_NODE_DIAL_H_

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "core/node/node.h"
#include "core/secure/secure_channel.h"
#include "core/wire/connection_kind.h"
#include "core/wire/hello.h"

namespace vq::node {

// An authenticated connection and the greeting the other device answered with.
struct PeerConnection {
  secure::SecureChannel channel;
  wire::Hello hello;
};

// Whether the discovered address is worth dialling: the device's mDNS record is present, or
// its last beacon came less than beacon_freshness ago.
bool is_fresh(const Discovered& d, const Tuning& tuning);

// Whether the user blocked device `id`; false for a device that is not remembered. Takes the
// store lock.
bool is_blocked(Node& node, const std::string& id);

// Where device `id` is dialled: its fresh discovered address (when its port is not 0), else
// its remembered host and port (when the host is a literal IP address and the port is not 0),
// else nothing. Takes the discovered lock, then the store lock.
std::optional<asio::ip::tcp::endpoint> peer_address(Node& node, const std::string& id);

// Starts a dial for a chat session with device `id` unless it has a session, a dial under
// way, is blocked or has no address, or is not saved (standing.h) and kNewIdsPerAddress
// other such devices were dialled at that address within tuning.new_id_dial_window whose
// sessions there have not ended since (NewIdRate). Never waits. The node's thread.
void ensure_connected(Node& node, const std::string& id);

// Connects to `address` (within tcp_connect_limit), runs the handshake as initiator, checks
// who answered, sends our hello of `kind` and waits answer_limit for the welcome. Fails with:
// "connection timed out"; the system's error text; the handshake's texts ("handshake timed
// out", ...); "that address is this device"; "a different device answered at that address"
// (when `expected` is given and another device answered); the message of an error frame the
// other device answered with; "no answer from the other device" (silence, a closed
// connection, another frame, or a welcome of another protocol version).
asio::awaitable<Result<PeerConnection>> connect_peer(std::shared_ptr<Node> node,
                                                     asio::ip::tcp::endpoint address,
                                                     std::optional<std::string> expected,
                                                     wire::ConnectionKind kind);

// Dials `address` for a chat session. The dial is keyed by `expected`, or when none is given
// by the address text; a second dial under the same key fails with "already connecting"
// while the first runs. On success the device is remembered and its session started. Fails
// with connect_peer's texts, or with kNoRoomForNewDevice when the bounds on new devices let no
// more in (admission.h).
asio::awaitable<Status> connect_session(std::shared_ptr<Node> node, asio::ip::tcp::endpoint address,
                                        std::optional<std::string> expected);

// One dial of device `id` at `address`, started by ensure_connected: when `dial_first` is
// false it first waits second_dialler_pause (ending at shutdown, or when a session appeared
// meanwhile). Any failure schedules a reconnect.
asio::awaitable<void> connect_task(std::shared_ptr<Node> node, std::string id,
                                   asio::ip::tcp::endpoint address, bool dial_first);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_DIAL_H_
