// Layout helpers for drawing into a CellBuffer: splitting an area by constraints, boxes with
// single-line borders and titles, and lines of styled text.
//
// Splitting: each part asks for Length(n) (exactly n cells) or Min(n) (at least n, and all
// that is left over). When the area is too small for every constraint, the Min parts keep
// their minimum first (in order), then the Length parts get theirs from the last to the
// first, so the end of a column or row (an input box) is the last to shrink; what is left
// after that goes to the first Min part. Parts are laid out in order without gaps.
//
// Every function here clips to the buffer: nothing is drawn outside it, at any size.
// Pure apart from the buffer it is given; one thread at a time.
#ifndef VQ_CLI_TERM_LAYOUT_H_
#define VQ_CLI_TERM_LAYOUT_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/term/cell_buffer.h"

namespace vq::term {

struct Constraint {
  enum class Kind : std::uint8_t { kLength, kMin };
  Kind kind = Kind::kLength;
  int value = 0;

  static Constraint length(int n) { return {Kind::kLength, n}; }
  static Constraint min(int n) { return {Kind::kMin, n}; }
};

// `area` cut top to bottom, one part per constraint.
std::vector<Rect> split_rows(Rect area, std::span<const Constraint> constraints);
// `area` cut left to right, one part per constraint.
std::vector<Rect> split_columns(Rect area, std::span<const Constraint> constraints);

// Which sides of a box get a border.
enum Borders : std::uint8_t {
  kTop = 1,
  kBottom = 2,
  kLeft = 4,
  kRight = 8,
  kAllBorders = kTop | kBottom | kLeft | kRight,
};

// A piece of text in one style.
struct Span {
  std::string text;
  Style style;
};
using Line = std::vector<Span>;

// Draws the borders of `borders` around `area` with "┌┐└┘│─" in `style`. Returns the area
// inside them.
Rect draw_box(CellBuffer& buffer, Rect area, std::uint8_t borders, Style style);

// Draws `title` over row `y` of `area`, from the column after its left edge, cut before its
// last column (where the corner stands).
void draw_title(CellBuffer& buffer, Rect area, int y, const Line& title);

// Draws `line` from (x, y), cut before column `right`. Returns the column after the last cell
// drawn.
int draw_line(CellBuffer& buffer, int x, int y, int right, const Line& line);

// Draws `lines` from the top-left cell of `area`, one per row, each cut at the area's right
// edge; lines beyond its last row are not drawn.
void draw_lines(CellBuffer& buffer, Rect area, std::span<const Line> lines);

}  // namespace vq::term

#endif  // VQ_CLI_TERM_LAYOUT_H_
