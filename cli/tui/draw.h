// Drawing the interactive screen: the App in, one frame of cells out. Nothing here does I/O;
// the terminal layer writes the frame.
//
//   ┌ Parcelwick ── you: office-pc (office_pc) · abcd-efgh-ijkl · service ──────────────┐
//   │# everyone                  │# everyone  · 1 online                                 │
//   │                            │───────────────────────────────────────────────────────│
//   │● Ann                     2 │                 ── Today ──                           │
//   │○📱 Bob                     │ 09:05 Ann  hello                                      │
//   │                            │ 09:06 you  hi there ✓                                 │
//   │                            │ ⬇ Ann wants to send a.txt (1.5 KB) — /accept or ...   │
//   │                            │ Attached 1 item(s) — press Enter to send, Esc ...     │
//   │                            │┌ message #everyone · /help ──────────────────────────┐│
//   │                            ││hello▌                                               ││
//   │                            │└─────────────────────────────────────────────────────┘│
//   └────────────────────────────────────────────────────────────────────────────────────┘
//
// The frame has a box with the title bar; inside it the devices panel (28 columns) and the
// conversation pane (at least 20); last, on top, the overlay when one is open. The cursor
// stands in the input box where the user types, or is hidden while an overlay is open.
//
// Every text from another device is drawn through the cell buffer, so no control character,
// escape sequence or direction override reaches the terminal, and widths come from
// term::text_width: no name or message can move a border. Any size down to 0 x 0 is drawn
// without fault; what does not fit is cut, but for the overlays: a popup taller than the
// window ends with a line that says how many lines are left out, and a QR code is drawn whole
// or not at all (then a line says how large the window must be, and the link still shows as
// text, broken to the popup's width).
//
// Threads: the screen's task.
#ifndef VQ_CLI_TUI_DRAW_H_
#define VQ_CLI_TUI_DRAW_H_

#include <ctime>

#include "cli/term/cell_buffer.h"
#include "cli/tui/app.h"

namespace vq::tui {

// The frame for `app` on a terminal of `width` x `height` cells, with day labels as of `now`.
// Writes back app.view_height (the history's rows) and app.scroll (clamped to the history).
term::CellBuffer draw_ui(App& app, int width, int height, std::time_t now);

// Draws the conversation pane of `app` into `area` of `frame`: header, history with day rules
// and running transfers, offers, status line and input box; places the cursor unless an
// overlay is open. Writes back app.view_height and app.scroll.
void draw_conversation(App& app, term::CellBuffer& frame, term::Rect area, std::time_t now);

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_DRAW_H_
