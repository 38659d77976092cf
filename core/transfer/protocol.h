// Helpers both sides of a transfer use to report and to end one.
#ifndef VQ_CORE_TRANSFER_PROTOCOL_H_
#define VQ_CORE_TRANSFER_PROTOCOL_H_

#include <asio/awaitable.hpp>
#include <string>

#include "core/base/status.h"
#include "core/secure/secure_channel.h"
#include "core/transfer/outcome.h"
#include "core/wire/frame.h"

namespace vq::transfer {

// The text a transfer reports for a transport or file error: the whole chain of `error`.
std::string error_text(const Status& error);

// Tells the peer that it broke the protocol: sends error {code "protocol", message} and
// returns kFailed with `message`. A failed send is ignored; the connection is not shut down.
// `writer` must outlive the returned awaitable.
asio::awaitable<TransferOutcome> protocol_error(secure::SecureWriter& writer, std::string message);

// Sends `frame` as the last word on the connection, then shuts the sending direction down.
// Failures of either are ignored: the transfer ends the same way.
// `writer` and `frame` must outlive the returned awaitable.
asio::awaitable<void> send_final_frame(secure::SecureWriter& writer, const wire::Frame& frame);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_PROTOCOL_H_
