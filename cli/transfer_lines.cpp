/*
 * Builds the one-line texts for a transfer's progress and its final outcome from a
 * TransferSnapshot. progress_text joins the label, the device name, a percentage padded to three
 * columns and transfer_status; outcome_text yields a line only for the final states. The label,
 * device name and error pass through terminal_safe, while format_size and format_rate supply the
 * sizes and rates.
 */
#include "cli/transfer_lines.h"

#include "cli/size_text.h"
#include "cli/terminal_text.h"

namespace vq::cli {
namespace {

// An absent error gives an empty string, so the lines read "interrupted (), will resume" or
// "Failed: ".
std::string error_text(const api::TransferSnapshot& t) {
  return t.error ? terminal_safe(*t.error) : std::string();
}

}  // namespace

std::uint64_t transfer_percent(const api::TransferSnapshot& t) {
  // A zero total counts as complete and avoids dividing by zero; otherwise floor division applies,
  // so 1536 of 3145728 bytes gives 153600 / 3145728 = 0.
  if (t.total_bytes == 0) return 100;
  return t.done_bytes * 100 / t.total_bytes;
}

std::string transfer_status(const api::TransferSnapshot& t) {
  switch (t.state) {
    case api::TransferState::kWaiting:
      return "waiting for the other side to accept";
    case api::TransferState::kInterrupted:
      return "interrupted (" + error_text(t) + "), will resume";
    default:
      return format_size(t.done_bytes) + " / " + format_size(t.total_bytes) + " \xC2\xB7 " +
             format_rate(t.bps);
  }
}

std::string progress_text(const api::TransferSnapshot& t, std::string_view device_name) {
  return "\xE2\xAC\x86 " + terminal_safe(t.label) + " \xE2\x86\x92 " + terminal_safe(device_name) +
         "  " + pad_left(std::to_string(transfer_percent(t)), 3) + "%  " + transfer_status(t);
}

std::optional<std::string> outcome_text(const api::TransferSnapshot& t,
                                        std::string_view device_name) {
  std::string_view failure;
  switch (t.state) {
    case api::TransferState::kDone:
      return "\xE2\x9C\x93 Sent " + terminal_safe(t.label) + " to " + terminal_safe(device_name) +
             " (" + format_size(t.total_bytes) + ")";
    case api::TransferState::kFailed:
      failure = "Failed";
      break;
    case api::TransferState::kRejected:
      failure = "Rejected";
      break;
    case api::TransferState::kCanceled:
      failure = "Canceled";
      break;
    default:
      return std::nullopt;
  }
  return "\xE2\x9C\x97 " + std::string(failure) + ": " + error_text(t);
}

}  // namespace vq::cli
