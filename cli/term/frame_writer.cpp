/*
 * Turns a CellBuffer frame into terminal bytes, writing only the cells that differ from a previous
 * frame of the same size. frame_bytes walks the cells row by row and decides which ones to write.
 * It hands them to a CellWriter, which tracks where the terminal's cursor and style stand and
 * emits a move or a style change only when they differ. The cell bytes are then wrapped in the
 * synchronized-update, clear and cursor sequences.
 */
#include "cli/term/frame_writer.h"

#include <charconv>
#include <optional>

namespace vq::term {
namespace {

void append_number(std::string& out, int n) {
  // Twelve bytes hold any int in decimal, sign included.
  char digits[12];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  out.append(digits, end);
}

void move_to(std::string& out, int x, int y) {
  out += "\x1b[";
  // The terminal counts rows and columns from 1, so cell (3, 1) becomes CSI 2;4H.
  append_number(out, y + 1);
  out += ';';
  append_number(out, x + 1);
  out += 'H';
}

void set_style(std::string& out, Style style) {
  // Each style starts with 0, a reset, so no attribute of the previous style carries over.
  out += "\x1b[0";
  if (style.bold) out += ";1";
  if (style.dim) out += ";2";
  if (style.reversed) out += ";7";
  switch (style.fg) {
    case Color::kDefault:
      break;
    case Color::kDarkGrey:
      // The bright colours are numbered from 90, so 30 plus index 8 would not name this one.
      out += ";90";  // the bright form of black
      break;
    default:
      out += ';';
      append_number(out, 30 + static_cast<int>(style.fg));
      break;
  }
  out += 'm';
}

// Writes cells, moving the cursor and changing the style only where needed.
class CellWriter {
 public:
  explicit CellWriter(std::string& out, int width) : out_(out), width_(width) {}

  void write(const Cell& cell, int x, int y) {
    // A one-byte text is ASCII, because cells never hold control characters, so the terminal is
    // sure to advance exactly one column.
    const bool plain = cell.text.size() == 1;  // ASCII: its width is certain
    if (!plain || !cursor_ || cursor_->x != x || cursor_->y != y) move_to(out_, x, y);
    if (!style_ || *style_ != cell.style) {
      set_style(out_, cell.style);
      style_ = cell.style;
    }
    out_ += cell.text;
    if (plain && x + 1 < width_) {
      cursor_ = Position{x + 1, y};
    } else {
      cursor_.reset();  // the last column holds the cursor; other widths are the terminal's
    }
  }

 private:
  std::string& out_;
  int width_;
  std::optional<Position> cursor_;
  std::optional<Style> style_;
};

bool blank(const Cell& cell) { return cell.text == " " && cell.style == Style{}; }

}  // namespace

std::string frame_bytes(const CellBuffer* previous, const CellBuffer& next) {
  const bool full = previous == nullptr || previous->width() != next.width() ||
                    previous->height() != next.height();
  std::string cells;
  CellWriter writer(cells, next.width());
  for (int y = 0; y < next.height(); ++y) {
    for (int x = 0; x < next.width(); ++x) {
      const Cell& cell = next.at(x, y);
      // CellBuffer sets both halves of a wide cluster together, so a changed right half comes with
      // a changed cell to its left, and writing that cell covers both columns.
      if (cell.text.empty()) continue;  // written with its left half
      // A full redraw starts from a cleared screen, so blank cells are skipped; otherwise a cell
      // is skipped when it equals the previous frame's cell.
      if (full ? blank(cell) : cell == previous->at(x, y)) continue;
      writer.write(cell, x, y);
    }
  }
  if (!full && cells.empty() && previous->cursor() == next.cursor()) return {};

  std::string out = "\x1b[?2026h";
  // The cursor is hidden only while cells are written; a change that only moves the cursor leaves
  // it visible.
  if (full || !cells.empty()) out += "\x1b[?25l";
  // The reset comes before the clear, so the erased cells take the plain style.
  if (full) out += "\x1b[0m\x1b[2J";
  out += cells;
  out += "\x1b[0m";
  if (const std::optional<Position>& at = next.cursor()) {
    move_to(out, at->x, at->y);
    out += "\x1b[?25h";
  } else {
    out += "\x1b[?25l";
  }
  out += "\x1b[?2026l";
  return out;
}

}  // namespace vq::term
