#include "cli/follow_transfer.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "cli/transfer_lines.h"

namespace vq::cli {

asio::awaitable<int> follow_transfer(ipc::ClientEventChannel::Receiver& events,
                                     std::string_view tid, std::string_view device_name,
                                     const Console& console) {
  // Off a terminal a line per event would flood a log with near-copies: only a change of
  // state that changes the line is written there.
  std::optional<api::TransferState> shown;
  std::string last_line;
  for (;;) {
    std::optional<ipc::ClientEvent> item = co_await events.recv();
    if (!item) co_return 1;
    if (std::holds_alternative<ipc::Disconnected>(item->value)) {
      write_below_progress(console, "vq: the service went away");
      co_return 1;
    }
    const api::TransferSnapshot* found = nullptr;
    if (const auto* resynced = std::get_if<ipc::Resynced>(&item->value)) {
      // Its events may be among those lost: the row as it is now stands for them.
      for (const api::TransferSnapshot& row : resynced->snapshot.transfers) {
        if (row.tid == tid) found = &row;
      }
      if (found == nullptr) {
        write_below_progress(console, "vq: lost track of the transfer");
        co_return 1;
      }
    } else if (const auto* event = std::get_if<api::Event>(&item->value)) {
      const auto* transfer = std::get_if<api::Event::Transfer>(&event->value);
      if (transfer != nullptr && transfer->transfer.tid == tid) found = &transfer->transfer;
    }
    if (found == nullptr) continue;

    const api::TransferSnapshot& t = *found;
    std::optional<std::string> outcome = outcome_text(t, device_name);
    if (console.err_is_terminal) {
      write_progress(console, progress_text(t, device_name));
    } else if (!outcome && shown != t.state) {
      // Elsewhere the outcome says all that the final state's line would.
      shown = t.state;
      std::string line = progress_text(t, device_name);
      if (line != last_line) write_progress(console, line);
      last_line = std::move(line);
    }
    if (outcome) {
      write_final(console, *outcome);
      co_return t.state == api::TransferState::kDone ? 0 : 1;
    }
  }
}

}  // namespace vq::cli
