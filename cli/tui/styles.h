// The styles the screen's drawing uses by name, and its one width measure: columns as
// term::text_width counts them.
#ifndef VQ_CLI_TUI_STYLES_H_
#define VQ_CLI_TUI_STYLES_H_

#include <string_view>

#include "cli/term/cell_buffer.h"
#include "cli/term/text_width.h"

namespace vq::tui {

inline constexpr term::Style kPlain{};
inline constexpr term::Style kBold{.bold = true};
inline constexpr term::Style kDim{.dim = true};
inline constexpr term::Style kGrey{.fg = term::Color::kDarkGrey};

// Columns of `text` once drawn.
inline int width_of(std::string_view text) { return static_cast<int>(term::text_width(text)); }

}  // namespace vq::tui

#endif  // VQ_CLI_TUI_STYLES_H_
