/*
 * Holds a width-by-height grid of cells, each a text cluster and a style, for drawing a terminal
 * screen. put_text walks clusters and writes them through set, which keeps wide clusters whole. In
 * put_text's writes, a wide cluster takes two cells: its text in the left one and empty text in
 * the right one. fill and set_style work on a rectangle clipped to the buffer, and set_cursor
 * keeps only positions inside it.
 */
#include "cli/term/cell_buffer.h"

#include <algorithm>
#include <cassert>

#include "cli/term/text_width.h"

namespace vq::term {
namespace {

// `cluster` cut to kMaxClusterBytes at a code point boundary.
std::string_view bounded(std::string_view cluster) {
  // A cluster longer than the cap is cut back to the last code point start at or before it. The
  // loop skips continuation bytes (10xxxxxx), so a multi-byte character split by the cap is
  // dropped whole.
  if (cluster.size() <= kMaxClusterBytes) return cluster;
  std::size_t end = kMaxClusterBytes;
  while (end > 0 && (static_cast<unsigned char>(cluster[end]) & 0xC0) == 0x80) --end;
  return cluster.substr(0, end);
}

}  // namespace

// The cell count is computed in size_t so the product of two ints cannot overflow int.
CellBuffer::CellBuffer(int width, int height)
    : width_(width),
      height_(height),
      cells_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
  assert(width >= 0 && height >= 0);
}

void CellBuffer::set(int x, int y, std::string_view text, int width, Style style) {
  Cell& cell = cells_[index(x, y)];
  // Half of a wide cluster alone would leave the terminal and this buffer disagreeing about
  // the row, so the other half becomes a blank.
  if (cell.text.empty() && !text.empty() && x > 0) cells_[index(x - 1, y)].text = " ";
  // Overwriting the left half of a wide cluster with a narrow one blanks the now orphaned right
  // half. A wide write skips this step because its next call writes the right half itself.
  if (!cell.text.empty() && width < 2 && x + 1 < width_) {
    Cell& right = cells_[index(x + 1, y)];
    if (right.text.empty()) right.text = " ";
  }
  cell.text.assign(text);
  cell.style = style;
}

int CellBuffer::put_text(int x, int y, std::string_view text, Style style, int right) {
  // A row outside the buffer writes nothing and returns the starting column unchanged.
  if (y < 0 || y >= height_) return x;
  right = std::min(right, width_);
  ClusterWalk walk(text);
  for (Cluster c; walk.next(c);) {
    if (c.width == 0) continue;
    // A cluster that would cross `right` stops the walk. A wide cluster one column short leaves
    // that column untouched and returns `right`.
    if (x + c.width > right) return std::max(x, right);
    // Clusters left of column 0 are skipped but still advance x, so text starting at a negative
    // column shows only its visible tail.
    if (x >= 0) {
      set(x, y, bounded(c.text), c.width, style);
      if (c.width == 2) set(x + 1, y, "", 0, style);
    }
    x += c.width;
  }
  return x;
}

void CellBuffer::fill(Rect area, Style style) {
  area = clip(area, this->area());
  for (int y = area.y; y < area.bottom(); ++y) {
    // Writing through set, rather than just the text, keeps any wide cluster cut by the area's
    // edges consistent.
    for (int x = area.x; x < area.right(); ++x) set(x, y, " ", 1, style);
  }
}

void CellBuffer::set_style(Rect area, Style style) {
  area = clip(area, this->area());
  for (int y = area.y; y < area.bottom(); ++y) {
    // Only the style changes, so text and wide-cluster halves stay as they were.
    for (int x = area.x; x < area.right(); ++x) cells_[index(x, y)].style = style;
  }
}

void CellBuffer::set_cursor(Position p) {
  // An off-buffer position is ignored and the previous cursor is kept.
  if (p.x < 0 || p.y < 0 || p.x >= width_ || p.y >= height_) return;
  cursor_ = p;
}

Rect clip(Rect r, Rect bounds) {
  const int left = std::max(r.x, bounds.x);
  const int top = std::max(r.y, bounds.y);
  const int right = std::min(r.right(), bounds.right());
  const int bottom = std::min(r.bottom(), bounds.bottom());
  // The intersection of the two rectangles; its width and height are clamped to zero when they do
  // not overlap.
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

}  // namespace vq::term
