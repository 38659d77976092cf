// Messages sent to a device and not acknowledged yet.
//
// A session can end with messages on their way: queued behind others, in the socket's buffer,
// or lost with a network that went away. The device then never saw them and never will, while
// the sender's screen shows them without their delivered mark. So every message sent to a
// device is kept until its acknowledgement comes, and each new session with the device sends
// the ones still kept again before anything else. The device acknowledges a repeat again but
// records it once (note_message_id), so a message that did arrive, and whose acknowledgement
// was what got lost, is not shown twice.
//
// Kept in memory only, at most kRecentMessageIds per device, the oldest dropped first: a
// device remembers that many ids, and an older one sent again would be recorded twice.
//
// Threads: the node's. The table's lock is taken alone.
#ifndef VQ_CORE_NODE_UNACKNOWLEDGED_H_
#define VQ_CORE_NODE_UNACKNOWLEDGED_H_

#include <string>

#include "core/async/unbounded_channel.h"
#include "core/node/node.h"
#include "core/wire/frame.h"

namespace vq::node {

// Keeps `msg`, just queued for device `peer_id`, until the device acknowledges it.
void await_acknowledgement(Node& node, const std::string& peer_id, wire::Frame::Msg msg);

// Device `peer_id` acknowledged the message `mid`: it is kept no more. Nothing when it is not
// kept.
void note_acknowledgement(Node& node, const std::string& peer_id, const std::string& mid);

// Queues on `outgoing`, the channel of a new session with device `peer_id`, every message the
// device has not acknowledged yet, oldest first. They stay kept until acknowledged.
void resend_unacknowledged(Node& node, const std::string& peer_id,
                           const async::UnboundedChannel<wire::Frame>::Sender& outgoing);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_UNACKNOWLEDGED_H_
