// The lines `vq send` writes to standard error while it follows its transfer:
//
//   \r ESC[2K ⬆ photos → Ann   42%  1.2 MB / 3.0 MB · 640 KB/s      progress, no line break
//   \r ESC[2K ✓ Sent photos to Ann (3.0 MB)\n                          done
//   \r ESC[2K ✗ Rejected: not now\n                                    failed, rejected, canceled
//
// Each line starts by returning to the start of the line and erasing it, so the next line
// replaces it. Texts of the transfer and of the other device are made terminal-safe.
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

// The progress line of `t`, sent to the device called `device_name`.
std::string progress_line(const api::TransferSnapshot& t, std::string_view device_name);

// The outcome line of `t` when its state is final (done, failed, rejected, canceled);
// nothing for the states that go on.
std::optional<std::string> outcome_line(const api::TransferSnapshot& t,
                                        std::string_view device_name);

}  // namespace vq::cli

#endif  // VQ_CLI_TRANSFER_LINES_H_
