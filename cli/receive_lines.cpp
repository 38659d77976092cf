/*
 * Turns successive server states into report lines. finished_lines records each reported upload id
 * in reported_ and replaces latest_. progress_line and active_count read only latest_, so they
 * reflect the most recent state passed in, or the starting state before any.
 */
#include "cli/receive_lines.h"

#include <algorithm>
#include <utility>

#include "cli/size_text.h"
#include "cli/terminal_text.h"

namespace vq::cli {
namespace {

using api::WebUploadState;

std::string finished_line(const api::WebUpload& upload) {
  const std::string name = terminal_safe(upload.name);
  switch (upload.state) {
    case WebUploadState::kDone:
      return "✓ " + name + " (" + format_size(upload.size) + ") from " + terminal_safe(upload.from);
    case WebUploadState::kFailed:
      return "✗ " + name + ": " + (upload.error ? terminal_safe(*upload.error) : "failed");
    case WebUploadState::kCanceled:
    case WebUploadState::kActive:
      break;
  }
  // kCanceled and kActive both end here. finished_lines never passes an active upload.
  return "✗ " + name + ": canceled";
}

}  // namespace

ReceiveLines::ReceiveLines(api::WebReceiveState first) : latest_(std::move(first)) {}

std::vector<std::string> ReceiveLines::finished_lines(api::WebReceiveState state) {
  std::vector<std::string> lines;
  for (const api::WebUpload& upload : state.uploads) {
    if (upload.state == WebUploadState::kActive) continue;
    // When insert returns false, the id was already reported, so an upload that reappears in a
    // later state, in any order, gives no second line.
    if (!reported_.insert(upload.id).second) continue;
    lines.push_back(finished_line(upload));
  }
  latest_ = std::move(state);
  return lines;
}

std::optional<std::string> ReceiveLines::progress_line() const {
  const auto& uploads = latest_.uploads;
  auto first = std::find_if(uploads.begin(), uploads.end(), [](const api::WebUpload& u) {
    return u.state == WebUploadState::kActive;
  });
  if (first == uploads.end()) return std::nullopt;
  std::string line = "⬇ " + terminal_safe(first->name) + "  " + format_size(first->received) +
                     " / " + format_size(first->size);
  // first points at an active upload, so active_count() is at least 1 and the subtraction cannot
  // wrap. With 3 active uploads, the suffix is "(+2 more)".
  if (const std::size_t others = active_count() - 1; others > 0) {
    line += " (+" + std::to_string(others) + " more)";
  }
  return line;
}

std::size_t ReceiveLines::active_count() const {
  return static_cast<std::size_t>(
      std::count_if(latest_.uploads.begin(), latest_.uploads.end(),
                    [](const api::WebUpload& u) { return u.state == WebUploadState::kActive; }));
}

}  // namespace vq::cli
