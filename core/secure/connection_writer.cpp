#include "core/secure/connection_writer.h"

#include <optional>
#include <utility>
#include <variant>

namespace vq::secure {

asio::awaitable<void> connection_writer(SecureWriter writer, FrameQueue::Receiver queue) {
  for (;;) {
    std::optional<wire::Frame> frame = co_await queue.recv();
    if (!frame) break;
    bool bye = std::holds_alternative<wire::Frame::Bye>(frame->value);
    Status sent = co_await send_frame(writer, *frame);
    if (!sent.ok() || bye) break;
  }
  (void)shutdown_writer(writer);
  // Frames still queued are discarded here, and sending to the queue fails from now on.
  FrameQueue::Receiver closed = std::move(queue);
}

}  // namespace vq::secure
