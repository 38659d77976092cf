// What the screen does with each client event: the engine's events change the App, a window
// request and an update status are ignored, and the end of the service link ends the screen
// with "the Parcelwick service stopped".
//
//   peers         the device list, replaced whole
//   entry         appended to its conversation when that is loaded (unless an entry with its
//                 id is there already: history loaded while events arrive holds it); an
//                 incoming one is marked read in the current conversation, else counted
//                 unread with the bell
//   delivered     the entry's delivered mark
//   transfer      kept while it runs; a finished one is dropped with a status unless done
//   offer         appended, with a status and the bell
//   offer_closed  the offer dropped
//   config        the settings, replaced whole
//   log           the status
//
// When events were lost (Resynced), the settings, devices, offers, unread counts and running
// transfers are taken from the snapshot that replaces them, and the loaded histories are read
// again, the shown one at once.
//
// Threads: the io_context's thread, inside the screen's task.
#ifndef VQ_CLI_TUI_CLIENT_EVENTS_H_
#define VQ_CLI_TUI_CLIENT_EVENTS_H_

#include <asio/awaitable.hpp>

#include "cli/tui/app.h"
#include "cli/tui/effects.h"
#include "ipc/client_event.h"

namespace vq::tui {

// The text the screen ends with when the service link ends.
inline constexpr std::string_view kServiceStopped = "the Parcelwick service stopped";

// Handles one item of the client event channel.
asio::awaitable<void> handle_client_event(App& app, ipc::ClientEvent item, Effects& effects);

// Handles the items queued in `events` as the screen opens, in order, until it finds none. The
// log events among them are the notices of the engine's start, which Backend::open queues
// first: they open one NoticesOverlay together, which stays until a key is pressed, instead
// of the status line, where a long notice would be cut at the width and gone in seconds. Every
// other item is handled as handle_client_event does. Never waits for an item.
asio::awaitable<void> handle_opening_events(App& app, ipc::ClientEventChannel::Receiver& events,
                                            Effects& effects);

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_CLIENT_EVENTS_H_
