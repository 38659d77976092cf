// connection_writer: the task that owns the sending half of a chat session.
//
// The engine never writes to a session itself: it queues frames, which never waits however
// slow the peer, and this task sends them one after another, each whole and in queue order.
#ifndef VQ_CORE_SECURE_CONNECTION_WRITER_H_
#define VQ_CORE_SECURE_CONNECTION_WRITER_H_

#include <asio/awaitable.hpp>
#include <chrono>

#include "core/async/unbounded_channel.h"
#include "core/secure/secure_channel.h"
#include "core/wire/frame.h"

namespace vq::secure {

using FrameQueue = async::UnboundedChannel<wire::Frame>;

// Sends every frame of `queue` with send_frame, in order, and stops:
//   - after sending Bye, so Bye is always the last frame the peer gets;
//   - when a send fails ("frame too large", a socket error, ...): that frame and every later
//     one are not sent, and the failure is reported to nobody, since the session reader sees
//     the connection end;
//   - when one send takes longer than `stall_limit` (a peer that does not read): the
//     connection is closed in both directions, so the session's reader ends too, and what is
//     queued is not left to grow;
//   - when the queue closes (every sender gone and every frame taken).
// Then it shuts the sending direction down, so the peer's reader sees the end of the stream
// at a message boundary, and drops the queue, so that later sends to it fail.
//
// Start it with async::spawn on the writer's executor. Cancelled while waiting, it takes
// nothing from the queue; cancelled during a send, it gives up the frame and with it the
// connection (the writer shuts the sending direction down as it goes).
asio::awaitable<void> connection_writer(SecureWriter writer, FrameQueue::Receiver queue,
                                        std::chrono::milliseconds stall_limit);

}  // namespace vq::secure

#endif  // VQ_CORE_SECURE_CONNECTION_WRITER_H_
