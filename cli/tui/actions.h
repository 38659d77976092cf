// The screen's actions that several keys, commands and the start share: making a conversation
// current, stepping between conversations, sending the attached files, and one settings
// change. Each awaits its requests inline: while it waits, the screen takes no other event.
//
// Threads: the io_context's thread, inside the screen's task.
#ifndef VQ_CLI_TUI_ACTIONS_H_
#define VQ_CLI_TUI_ACTIONS_H_

#include <asio/awaitable.hpp>
#include <string>

#include "cli/tui/app.h"
#include "cli/tui/effects.h"
#include "core/api/request.h"

namespace vq::tui {

// The most history entries a conversation loads.
inline constexpr std::uint64_t kHistoryLimit = 500;

// Makes `id` current and scrolls to the newest line. A conversation opened for the first time
// asks for its history (an error leaves it unloaded, silently, to be asked again next time);
// one with unread entries loses its count and is marked read (the outcome is dropped).
asio::awaitable<void> open_conversation(App& app, std::string id, Effects& effects);

// Opens the conversation `step` (-1 or +1) places from the current one in
// conversation_targets, wrapping at both ends; from a conversation no longer listed, the
// step counts from "everyone".
asio::awaitable<void> switch_conversation(App& app, int step, Effects& effects);

// Sends the attachments to the current device: "Files go to one device: pick it on the left
// first." for "everyone" (the attachments stay). Otherwise they are taken, made absolute
// against the current directory (the service runs elsewhere) and sent; the transfer shows
// through its events, an error on the status line.
asio::awaitable<void> send_attachments(App& app, Effects& effects);

// Asks for one settings change: the error text, or `confirmation`, with " (takes effect after
// a restart)" when the engine says so, on the status line. The App's settings change only with
// the engine's config event.
asio::awaitable<void> apply_setting(App& app, api::ConfigPatch patch, std::string confirmation,
                                    Effects& effects);

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_ACTIONS_H_
