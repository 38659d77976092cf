/*
 * Computes layouts and draws into a CellBuffer. solve() turns constraints into sizes, and
 * split_rows and split_columns place those sizes one after another from the area's top or left
 * edge. The drawing functions all write through CellBuffer::put_text and pass it a right limit, so
 * text stops before that column.
 */
#include "cli/term/layout.h"

#include <algorithm>

namespace vq::term {
namespace {

// The sizes of the parts of a span `total` cells long.
std::vector<int> solve(int total, std::span<const Constraint> constraints) {
  // Three passes share one budget, left, which never goes negative. Min parts take their minimum
  // in order, Length parts take theirs from the last back to the first, and whatever remains goes
  // to the first Min part. Example, total 8 with Length 2, Min 3, Length 1, Length 3: the Min
  // takes 3 (5 left), then 3 and 1 are taken, and the first Length gets the last 1, giving 1, 3,
  // 1, 3.
  std::vector<int> sizes(constraints.size(), 0);
  // A negative total counts as zero, and clamping keeps negative values at zero too.
  int left = std::max(total, 0);
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i].kind != Constraint::Kind::kMin) continue;
    sizes[i] = std::clamp(constraints[i].value, 0, left);
    left -= sizes[i];
  }
  for (std::size_t i = constraints.size(); i-- > 0;) {
    if (constraints[i].kind != Constraint::Kind::kLength) continue;
    sizes[i] = std::clamp(constraints[i].value, 0, left);
    left -= sizes[i];
  }
  // With no Min part the remainder goes unused, and the parts end short of the area.
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    if (constraints[i].kind == Constraint::Kind::kMin) {
      sizes[i] += left;
      break;
    }
  }
  return sizes;
}

// The line drawing characters of a box.
constexpr std::string_view kHorizontal = "─";
constexpr std::string_view kVertical = "│";

}  // namespace

std::vector<Rect> split_rows(Rect area, std::span<const Constraint> constraints) {
  std::vector<Rect> parts;
  int y = area.y;
  for (int size : solve(area.height, constraints)) {
    parts.push_back({area.x, y, area.width, size});
    y += size;
  }
  return parts;
}

std::vector<Rect> split_columns(Rect area, std::span<const Constraint> constraints) {
  std::vector<Rect> parts;
  int x = area.x;
  for (int size : solve(area.width, constraints)) {
    parts.push_back({x, area.y, size, area.height});
    x += size;
  }
  return parts;
}

Rect draw_box(CellBuffer& buffer, Rect area, std::uint8_t borders, Style style) {
  // An empty area draws nothing and returns a zero-sized rect at its corner.
  if (area.width <= 0 || area.height <= 0) return {area.x, area.y, 0, 0};
  const int last_x = area.right() - 1;
  const int last_y = area.bottom() - 1;
  if ((borders & kTop) != 0) {
    // Each glyph gets a right limit one column past itself, so it fills that cell and cannot spill
    // into the next.
    for (int x = area.x; x <= last_x; ++x) buffer.put_text(x, area.y, kHorizontal, style, x + 1);
  }
  if ((borders & kBottom) != 0) {
    for (int x = area.x; x <= last_x; ++x) buffer.put_text(x, last_y, kHorizontal, style, x + 1);
  }
  if ((borders & kLeft) != 0) {
    for (int y = area.y; y <= last_y; ++y) buffer.put_text(area.x, y, kVertical, style, area.x + 1);
  }
  if ((borders & kRight) != 0) {
    for (int y = area.y; y <= last_y; ++y) buffer.put_text(last_x, y, kVertical, style, last_x + 1);
  }
  // Corners are drawn last, over the edge glyphs, and only where both sides that meet there have
  // borders.
  auto corner = [&](std::uint8_t sides, int x, int y, std::string_view glyph) {
    if ((borders & sides) == sides) buffer.put_text(x, y, glyph, style, x + 1);
  };
  corner(kTop | kLeft, area.x, area.y, "┌");
  corner(kTop | kRight, last_x, area.y, "┐");
  corner(kBottom | kLeft, area.x, last_y, "└");
  corner(kBottom | kRight, last_x, last_y, "┘");

  Rect inner = area;
  // Each border takes one row or column from the inside. A 1-wide box with both side borders would
  // reach width -1, which the clamps below raise to 0.
  if ((borders & kLeft) != 0) ++inner.x, --inner.width;
  if ((borders & kRight) != 0) --inner.width;
  if ((borders & kTop) != 0) ++inner.y, --inner.height;
  if ((borders & kBottom) != 0) --inner.height;
  inner.width = std::max(inner.width, 0);
  inner.height = std::max(inner.height, 0);
  return inner;
}

void draw_title(CellBuffer& buffer, Rect area, int y, const Line& title) {
  draw_line(buffer, area.x + 1, y, area.right() - 1, title);
}

int draw_line(CellBuffer& buffer, int x, int y, int right, const Line& line) {
  for (const Span& span : line) {
    // The loop stops before any span that would start at or past right. Each put_text result
    // becomes the start column of the next span.
    if (x >= right) break;
    x = buffer.put_text(x, y, span.text, span.style, right);
  }
  return x;
}

void draw_lines(CellBuffer& buffer, Rect area, std::span<const Line> lines) {
  // A negative height counts as zero rows.
  const std::size_t rows = static_cast<std::size_t>(std::max(area.height, 0));
  for (std::size_t i = 0; i < lines.size() && i < rows; ++i) {
    draw_line(buffer, area.x, area.y + static_cast<int>(i), area.right(), lines[i]);
  }
}

}  // namespace vq::term
