// Word wrapping of conversation texts for the screen, by the display widths of text_width.h.
//
// A text is split at every "\n" into pieces (a trailing "\n" gives a last, empty piece); each
// piece is wrapped on its own. Within a piece the words are what lies between single spaces
// (two spaces in a row give an empty word). A word goes on the current line after one space
// when it fits, else on a new line; a word wider than the line is broken at the cluster where
// it overflows. Spaces where a line was broken are dropped, so no line starts with one, and
// every piece gives at least one line, maybe empty.
//
// Lines are views into the text: nothing is copied.
// Pure; any thread.
#ifndef VQ_CLI_TUI_WRAP_H_
#define VQ_CLI_TUI_WRAP_H_

#include <string_view>
#include <vector>

namespace vq::tui {

// Appends to `lines` the lines of `text` wrapped at `width` columns.
// REQUIRES: width >= 2, so that a wide cluster fits a line of its own.
void wrap_text(std::string_view text, int width, std::vector<std::string_view>& lines);

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_WRAP_H_
