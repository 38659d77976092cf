// CellBuffer: one frame of the screen in memory, a grid of cells that the drawing code fills
// and the frame writer (frame_writer.h) turns into terminal output. Tests read it back cell by
// cell.
//
// Each cell holds one grapheme cluster and its style. A cluster 2 columns wide takes its own
// cell and the cell to its right, which is left empty (text "") and counts as its right half.
// Text is laid into cells by ClusterWalk (text_width.h): unsafe code points arrive as U+FFFD,
// clusters 0 columns wide are not drawn, a wide cluster that would pass the right edge is not
// drawn, and overwriting half of a wide cluster blanks its other half. So no cell ever holds a
// control character, and every row is exactly as wide as the buffer.
//
// Threads: one at a time.
#ifndef VQ_CLI_TERM_CELL_BUFFER_H_
#define VQ_CLI_TERM_CELL_BUFFER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::term {

// The colours of the terminal's standard palette that the screen uses, by palette index, and
// the terminal's own colour.
enum class Color : std::uint8_t {
  kDefault = 0,
  kGreen = 2,
  kYellow = 3,
  kMagenta = 5,
  kCyan = 6,
  kDarkGrey = 8,  // bright black
};

struct Style {
  Color fg = Color::kDefault;
  bool bold = false;
  bool dim = false;
  bool reversed = false;

  bool operator==(const Style&) const = default;
};

struct Cell {
  // The cluster drawn here: " " when blank, "" for the right half of a wide cluster.
  std::string text = " ";
  Style style;

  bool operator==(const Cell&) const = default;
};

// A rectangle of cells; `x` and `y` count from the top-left cell, 0-based.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int right() const { return x + width; }    // one past the last column
  int bottom() const { return y + height; }  // one past the last row
  bool operator==(const Rect&) const = default;
};

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

// The longest cluster a cell keeps, in bytes: longer ones (a letter under hundreds of
// combining marks) are cut at a code point boundary, so a hostile name cannot make a frame
// huge.
inline constexpr std::size_t kMaxClusterBytes = 32;

class CellBuffer {
 public:
  // REQUIRES: width >= 0, height >= 0.
  CellBuffer(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  Rect area() const { return {0, 0, width_, height_}; }

  // REQUIRES: (x, y) inside the buffer.
  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }

  // Draws `text` in `style` from column `x` of row `y`, cluster by cluster, stopping before
  // column `right` (and the buffer's edge). Returns the column after the last cluster drawn
  // (`x` when the text is empty), or `right` when the text was cut: nothing else belongs on
  // the row then. Nothing is drawn outside the buffer.
  int put_text(int x, int y, std::string_view text, Style style, int right);

  // Every cell of `area` (clipped to the buffer) becomes a blank in `style`.
  void fill(Rect area, Style style);

  // Gives every cell of `area` (clipped) the style `style`, keeping its text.
  void set_style(Rect area, Style style);

  // Where the terminal's cursor stands after the frame is written; none hides it.
  const std::optional<Position>& cursor() const { return cursor_; }
  // Ignored outside the buffer.
  void set_cursor(Position p);

 private:
  std::size_t index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }
  // Writes one cell holding a cluster `width` columns wide (0 for the right half of a wide
  // one), blanking the other half of a wide cluster it overwrites.
  void set(int x, int y, std::string_view text, int width, Style style);

  int width_;
  int height_;
  std::vector<Cell> cells_;
  std::optional<Position> cursor_;
};

// The clipped intersection of `r` with `bounds`: empty (width or height 0) when they do not
// meet.
Rect clip(Rect r, Rect bounds);

}  // namespace vq::term

#endif  // VQ_CLI_TERM_CELL_BUFFER_H_
