// Sending chat messages.
//
// send_message checks the text, queues it for one device (dialling it first when it has no
// session) or for every session ("everyone"), records the entry and answers with it at once.
// The delivery acknowledgement comes later, through the session reader, as a delivered event;
// until it comes the message is kept, and sent again on the device's next session
// (unacknowledged.h).
#ifndef VQ_CORE_NODE_CHAT_H_
#define VQ_CORE_NODE_CHAT_H_

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/async/unbounded_channel.h"
#include "core/base/result.h"
#include "core/node/node.h"
#include "core/node/session.h"
#include "core/storage/chat_entry.h"
#include "core/wire/frame.h"

namespace vq::node {

// The conversation every device shares.
inline constexpr std::string_view kEveryone = "everyone";

// Sends `text` in conversation `conv` ("everyone", or a device id) and returns the recorded
// entry, not yet delivered. Fails, recording nothing, with:
// - "message is empty": nothing but white space;
// - "message is too long": more than kMaxMessageBytes bytes;
// - session_sender's texts, for a device;
// - "{} went offline" when the device's session ended just before the send.
// "{}" is the device's peer_name.
asio::awaitable<Result<storage::ChatEntry>> send_message(std::shared_ptr<Node> node,
                                                         std::string conv, std::string text);

// A sender onto the session of device `id`, dialling the device first when it has none.
// Fails with "You blocked {}. Unblock it to send messages.", "{} is not reachable right now"
// (no address known, or the dial gave no session), or "{} is not reachable right now: {}"
// with the dial's error.
asio::awaitable<Result<async::UnboundedChannel<wire::Frame>::Sender>> session_sender(
    std::shared_ptr<Node> node, std::string id);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_CHAT_H_
