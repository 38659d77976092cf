// Accepting peer connections: the responder side of the greeting.
//
// accept_loop serves the node's listener until shutdown, one peer_connection task per
// accepted socket. peer_connection runs the handshake as responder, waits first_frame_limit
// for the caller's hello, answers with a welcome, remembers the caller, and hands the
// connection on: a chat connection becomes the device's session, a transfer connection goes
// to `serve_transfer` (NodeHooks). Only these refusals send a frame first: a hello of another
// protocol version is answered with error "version"; a device not remembered yet that the bounds
// on new devices leave no room for (admission.h), on either kind of connection, with error
// "no-room" and kNoRoomForNewDevice, its user told how to make room (tell_turned_away); the
// transfer side adds its own. Every other early end closes the connection without a word.
//
// A connection is counted in the node's `connections` for as long as it is open, whatever it
// goes on to be: a caller beyond kMaxConnectionsPerAddress open from its address is closed at
// once. Until its greeting is done, a connection also holds a slot of the node's `greetings`: a
// caller beyond kMaxGreetingsPerAddress from its address is closed before the handshake; one
// beyond kMaxGreetings in all takes the slot of the connection that has got least far
// (Slots::WhenFull::kDropFurthestBehind), counted in whole messages: one that has sent none,
// then one whose first handshake message is in, then one whose hello is awaited, then one
// welcomed whose offer is awaited; of those the oldest of the address holding the most. The one
// connection of each address that made a step last (came, or sent a whole message) is spared:
// not judged for as long as the limits of a greeting let it live, however long a slow link takes
// between its messages; every other is. A caller from an address that holds some takes only one
// of its own address's, the spared one too. Otherwise the caller is closed, and the user is
// told at most once per greetings_refused_notice_gap how many callers were turned away so and which
// addresses hold the most greetings (greeting_refusals.h). So a host must have more addresses than
// a /24 to keep a new one out, and a real device in the middle of a slow handshake is not thrown
// out while a connection that has sent nothing can go. An address whose connection was made to give
// way, or ended before its welcome, cools for greeting_cooling (and a random part of its spread),
// unless it is its first such end within greeting_forgiveness: it pushes out no one and takes
// none of the last kGreetingReserve slots, so a host that churns with more addresses than there
// are slots leaves room for the device that greets, and a device whose attempt was lost gets in
// at its next. A caller that sends nothing within silent_caller_limit is closed. While
// greeting, a caller's frames are held to kMaxGreetingJson; after it, a chat session's to its
// own limit (session.h) and a transfer's offer to MAX_JSON_MESSAGE.
#ifndef VQ_CORE_NODE_ACCEPT_H_
#define VQ_CORE_NODE_ACCEPT_H_

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>

#include "core/node/node.h"

namespace vq::node {

// Accepts connections until the shutdown token fires, then closes the listener. After an
// accept error it pauses accept_error_pause, so a failing listener cannot spin. Transfer
// connections go to `serve_transfer`; when it is empty they close after their welcome.
asio::awaitable<void> accept_loop(std::shared_ptr<Node> node, asio::ip::tcp::acceptor listener,
                                  ServeTransfer serve_transfer);

// Serves one accepted connection through its greeting, a transfer connection then through
// `serve_transfer` (accept_loop).
asio::awaitable<void> peer_connection(std::shared_ptr<Node> node, asio::ip::tcp::socket socket,
                                      ServeTransfer serve_transfer);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_ACCEPT_H_
