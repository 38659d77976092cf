// Text on its way to a terminal.
//
// Names, messages and error texts that come from other devices (or from files they named) may
// hold control characters: an escape sequence would let a remote device rewrite the user's
// screen, retitle the window or worse. Every such text passes through terminal_safe() before
// it is written. Our own texts, which may hold the controls of a progress line, do not.
//
// All functions are pure and may be called from any thread.
#ifndef VQ_CLI_TERMINAL_TEXT_H_
#define VQ_CLI_TERMINAL_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace vq::cli {

// `text` with every control, bidirectional formatting character and invisible mark that
// term::is_unsafe names (C0 and C1 controls, line breaks and tabs included, DEL, the
// direction marks, embeddings, overrides and isolates, the zero width space, the line and
// paragraph separators and U+FEFF) replaced by U+FFFD, and every ill-formed UTF-8 sequence
// likewise: the same rule as every cell of the interactive screen (term::safe_text). Other
// text comes back unchanged.
std::string terminal_safe(std::string_view text);

// `text` followed by spaces up to `width` characters (Unicode scalar values); a longer text
// comes back whole. REQUIRES: `text` is valid UTF-8.
std::string pad_right(std::string_view text, std::size_t width);
// Spaces up to `width` characters, then `text`. REQUIRES: `text` is valid UTF-8.
std::string pad_left(std::string_view text, std::size_t width);

}  // namespace vq::cli

#endif  // VQ_CLI_TERMINAL_TEXT_H_
