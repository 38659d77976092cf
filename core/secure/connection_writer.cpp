#include "core/secure/connection_writer.h"

#include <optional>
#include <utility>
#include <variant>

#include "core/async/race.h"

namespace vq::secure {

asio::awaitable<void> connection_writer(SecureWriter writer, FrameQueue::Receiver queue,
                                        std::chrono::milliseconds stall_limit) {
  for (;;) {
    std::optional<wire::Frame> frame = co_await queue.recv();
    if (!frame) break;
    bool bye = std::holds_alternative<wire::Frame::Bye>(frame->value);
    std::optional<Status> sent =
        co_await async::with_timeout(stall_limit, send_frame(writer, *frame));
    if (!sent) {
      close_connection(writer);
      break;
    }
    if (!sent->ok() || bye) break;
  }
  (void)shutdown_writer(writer);
  // Frames still queued are discarded here, and sending to the queue fails from now on.
  FrameQueue::Receiver closed = std::move(queue);
}

}  // namespace vq::secure
