// Passing devices: those met in this run that have done nothing with us.
//
// Any host on the network can greet with a fresh key, or announce a fresh id, as often as it
// likes; remembering each for good would grow "state.json", and every peers event, without
// end. So a device whose record a greeting made is passing until it chats with
// us, a transfer with it is started or completed, or the user changes one of its settings.
// A passing device is listed like any other while the engine runs, but is left out of
// "state.json"; and of passing devices only the kMaxPassingPeers met last are kept: when one
// more is met, the one met first that has no session is forgotten. Devices read from
// "state.json" at start are never passing.
//
// Threads: the node's. The passing list's lock is taken alone, or before the store's.
#ifndef VQ_CORE_NODE_PASSING_PEERS_H_
#define VQ_CORE_NODE_PASSING_PEERS_H_

#include <cstddef>
#include <set>
#include <string>

#include "core/node/node.h"

namespace vq::node {

inline constexpr std::size_t kMaxPassingPeers = 256;

// Notes `id`, whose record was just made, as passing; then forgets the oldest passing device
// without a session while more than kMaxPassingPeers are passing, publishing the peers event
// when one was.
void note_passing_peer(Node& node, const std::string& id);

// `id` is passing no more: it did something with us, and is written from now on (a state
// save is scheduled), or it was forgotten. Nothing when it is not passing.
void end_passing(Node& node, const std::string& id);

// The devices passing now, which the state save leaves out.
std::set<std::string> passing_peer_ids(Node& node);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_PASSING_PEERS_H_
