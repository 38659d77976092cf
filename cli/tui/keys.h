// What the screen does with one terminal event: close an open overlay, edit the input line,
// move between conversations, scroll, take pasted paths as attachments, and Enter, which sends
// the line as a message, sends the attached files, or runs a slash command.
//
// Keys (presses and repeats; releases do nothing):
//   Backspace Delete Left Right Home End     edit the input line, by characters
//   Up / BackTab, Down / Tab                 previous / next conversation
//   PageUp PageDown                          scroll by the history's height less 2 (at least 1)
//   Esc                                      clear the line and the attachments
//   Enter                                    the line: command, files or message
//   Ctrl+C, Ctrl+D on an empty line          quit
//   Ctrl+U                                   clear the line, keep the attachments
//   Ctrl+Z                                   suspend until continued
//   a character (Shift and Alt or not)       typed at the cursor
// With an overlay open a key press only closes it, and pastes are dropped.
//
// A paste that names only existing paths attaches them; any other paste is typed, CR LF as
// LF. A line typed alone is taken as paths only when every path is written as a terminal's
// drop writes it (typed_paths: quoted, "/", "~/", "./", "../" or "file://"), every one exists
// and none is "." or ".." (a folder nobody drops); the Enter of such a line sends them
// instead of a message. So a word that merely names something in the current folder is chat.
// A line that begins with "/" is a command, whatever follows.
//
// Commands (case counts): /? /help, /q /quit /exit, /peers, /qr, /add <ip[:port]|link>,
// /name <name>, /tech <name>, /downloads <dir>, /autoaccept [on|off], /send /files <path>...,
// /accept, /decline, /cancel; each reports on the status line. /autoaccept turns automatic
// acceptance off for no, off and false in any letter case, and on for anything else.
//
// Threads: the io_context's thread, inside the screen's task.
#ifndef VQ_CLI_TUI_KEYS_H_
#define VQ_CLI_TUI_KEYS_H_

#include <asio/awaitable.hpp>
#include <string_view>

#include "cli/term/event.h"
#include "cli/tui/app.h"
#include "cli/tui/effects.h"

namespace vq::tui {

// Handles one terminal event.
asio::awaitable<void> handle_terminal_event(App& app, term::Event event, Effects& effects);

// Inserts `text` into the input line at the cursor and moves the cursor past it.
void insert_at_cursor(App& app, std::string_view text);

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_KEYS_H_
