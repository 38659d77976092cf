#include "cli/follow_transfer.h"

#include <optional>
#include <variant>

#include "cli/transfer_lines.h"

namespace vq::cli {

asio::awaitable<int> follow_transfer(ipc::ClientEventChannel::Receiver& events,
                                     std::string_view tid, std::string_view device_name,
                                     const Console& console) {
  for (;;) {
    std::optional<ipc::ClientEvent> item = co_await events.recv();
    if (!item) co_return 1;
    if (std::holds_alternative<ipc::Disconnected>(item->value)) {
      write_err(console, "\nvq: the service went away\n");
      co_return 1;
    }
    const auto* event = std::get_if<api::Event>(&item->value);
    if (event == nullptr) continue;
    const auto* transfer = std::get_if<api::Event::Transfer>(&event->value);
    if (transfer == nullptr || transfer->transfer.tid != tid) continue;

    const api::TransferSnapshot& t = transfer->transfer;
    write_err(console, progress_line(t, device_name));
    if (std::optional<std::string> outcome = outcome_line(t, device_name)) {
      write_err(console, *outcome);
      co_return t.state == api::TransferState::kDone ? 0 : 1;
    }
  }
}

}  // namespace vq::cli
