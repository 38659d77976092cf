// The bytes that change a terminal's screen from one frame to the next: only the cells that
// differ are written.
//
// A frame's output, xterm sequences only:
//
//   CSI ?2026h                    synchronized update: a terminal that knows it shows the
//                                 frame at once, others ignore it
//   CSI ?25l                      cursor hidden while cells are written
//   CSI 0m CSI 2J                 on a full redraw only: blank screen
//   { CSI row;col H }             cursor moved where it is not already
//   { CSI 0;attrs;colour m }      style changed
//   cluster                       the cell's text, never a control character
//   ...
//   CSI 0m                        plain style
//   CSI row;col H CSI ?25h        the cursor where the user types, or CSI ?25l for none
//   CSI ?2026l
//
// A cluster that is not plain ASCII is written at an explicit cursor position, and so is the
// cell after it: a terminal whose width or grapheme tables disagree with ours misdraws at most
// that cluster, never the rest of the row.
//
// Pure; any thread.
#ifndef VQ_CLI_TERM_FRAME_WRITER_H_
#define VQ_CLI_TERM_FRAME_WRITER_H_

#include <string>

#include "cli/term/cell_buffer.h"

namespace vq::term {

// What to write to a screen showing `previous` so that it shows `next`. With `previous` null,
// or of another size, the screen's content is taken as unknown and `next` is written whole.
// Empty when the two frames are equal, cursor included.
std::string frame_bytes(const CellBuffer* previous, const CellBuffer& next);

}  // namespace vq::term

#endif  // VQ_CLI_TERM_FRAME_WRITER_H_
