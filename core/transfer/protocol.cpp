#include "core/transfer/protocol.h"

#include <utility>

namespace vq::transfer {

std::string error_text(const Status& error) { return error.to_string(); }

asio::awaitable<TransferOutcome> protocol_error(secure::SecureWriter& writer, std::string message) {
  wire::Frame frame{wire::Frame::Error{"protocol", message}};
  // The peer learns why; whether it hears it changes nothing here.
  (void)co_await writer.send_frame(frame);
  co_return TransferOutcome::failed(std::move(message));
}

asio::awaitable<void> send_final_frame(secure::SecureWriter& writer, const wire::Frame& frame) {
  (void)co_await writer.send_frame(frame);
  (void)writer.shutdown();
}

}  // namespace vq::transfer
