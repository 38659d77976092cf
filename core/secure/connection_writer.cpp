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
        co_await async::with_timeout(stall_limit, writer.send_frame(*frame));
    if (!sent) {
      writer.close_connection();
      break;
    }
    if (!sent->ok() || bye) break;
  }
  (void)writer.shutdown();
  // Frames still queued are discarded here, and sending to the queue fails from now on.
  FrameQueue::Receiver closed = std::move(queue);
}

}  // namespace vq::secure
