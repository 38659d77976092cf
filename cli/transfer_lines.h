// The texts of the lines `vq send` writes to standard error while it follows its transfer:
//
//   ⬆ photos → Ann   42%  1.2 MB / 3.0 MB · 640 KB/s      progress
//   ✓ Sent photos to Ann (3.0 MB)                          done
//   ✗ Rejected: not now                                    failed, rejected, canceled
//
// Without controls or line breaks: the console adds those (console.h). Texts of the transfer
// and of the other device are made terminal-safe.
//
// Pure; any thread.
#ifndef VQ_CLI_TRANSFER_LINES_H_
#define VQ_CLI_TRANSFER_LINES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/transfer.h"

namespace vq::cli {

// done_bytes × 100 ÷ total_bytes, rounded down; 100 when total_bytes is 0.
std::uint64_t transfer_percent(const api::TransferSnapshot& t);

// "waiting for the other side to accept", "interrupted ({error}), will resume", or
// "{done} / {total} · {rate}".
std::string transfer_status(const api::TransferSnapshot& t);

// The progress text of `t`, sent to the device called `device_name`.
std::string progress_text(const api::TransferSnapshot& t, std::string_view device_name);

// The outcome text of `t` when its state is final (done, failed, rejected, canceled);
// nothing for the states that go on.
std::optional<std::string> outcome_text(const api::TransferSnapshot& t,
                                        std::string_view device_name);

}  // namespace vq::cli

#endif  // VQ_CLI_TRANSFER_LINES_H_
