/*
 * Checks the sizes and positions that split_rows and split_columns give, including areas too small
 * for their constraints and areas of negative size. It also checks that draw_box, draw_title and
 * draw_lines draw only inside their limits, by reading cells back out of a CellBuffer with rows().
 */
#include "cli/term/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/term/test_screen.h"

namespace vq::term {
namespace {

using testing::rows;

// Only heights are compared, because split_rows gives every part the area's own x and width.
std::vector<int> heights(const std::vector<Rect>& parts) {
  std::vector<int> out;
  for (const Rect& r : parts) out.push_back(r.height);
  return out;
}

TEST(Split, LengthsAreExactAndMinTakesTheRest) {
  const Constraint pane[] = {Constraint::length(2), Constraint::min(3), Constraint::length(0),
                             Constraint::length(1), Constraint::length(3)};
  const std::vector<Rect> parts = split_rows({5, 1, 40, 20}, pane);
  // The Length parts take 6 of the 20 rows, which leaves 14 for the Min part. It starts at y 3,
  // just after the 2-row part that starts at y 1.
  EXPECT_EQ(heights(parts), (std::vector<int>{2, 14, 0, 1, 3}));
  EXPECT_EQ(parts[1], (Rect{5, 3, 40, 14}));
  EXPECT_EQ(parts[4], (Rect{5, 18, 40, 3}));
}

TEST(Split, WhenShortMinKeepsItsMinimumAndTheFirstLengthsShrinkFirst) {
  const Constraint pane[] = {Constraint::length(2), Constraint::min(3), Constraint::length(1),
                             Constraint::length(3)};
  struct Case {
    int total;
    std::vector<int> want;
  };
  // Total 5, worked through: the Min part takes 3, leaving 2. The last Length gets those 2, and
  // every earlier Length gets 0, giving 0, 3, 0, 2.
  const Case cases[] = {
      {9, {2, 3, 1, 3}}, {8, {1, 3, 1, 3}}, {7, {0, 3, 1, 3}},  {5, {0, 3, 0, 2}},
      {2, {0, 2, 0, 0}}, {0, {0, 0, 0, 0}}, {-3, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heights(split_rows({0, 0, 10, c.total}, pane)), c.want) << c.total;
  }
}

TEST(Split, ColumnsKeepTheMinimumOfTheWiderPart) {
  const Constraint body[] = {Constraint::length(28), Constraint::min(20)};
  const std::vector<Rect> wide = split_columns({1, 1, 118, 38}, body);
  EXPECT_EQ(wide[0], (Rect{1, 1, 28, 38}));
  EXPECT_EQ(wide[1], (Rect{29, 1, 90, 38}));
  // At width 38 the Min part keeps its 20, and the Length 28 gets only the 18 left over. The Min
  // part therefore starts at x 1 + 18 = 19.
  const std::vector<Rect> narrow = split_columns({1, 1, 38, 8}, body);
  EXPECT_EQ(narrow[0].width, 18);
  EXPECT_EQ(narrow[1], (Rect{19, 1, 20, 8}));
}

TEST(DrawBox, DrawsTheBordersAskedForAndReturnsTheInside) {
  CellBuffer b(6, 4);
  EXPECT_EQ(draw_box(b, b.area(), kAllBorders, {}), (Rect{1, 1, 4, 2}));
  draw_title(b, b.area(), 0, Line{{" Title ", {}}});
  // The title starts at column 1 and is cut before column 5, where the corner stands, so only "
  // Tit" shows.
  EXPECT_EQ(rows(b), (std::vector<std::string>{"┌ Tit┐", "│    │", "│    │", "└────┘"}));

  CellBuffer c(4, 3);
  EXPECT_EQ(draw_box(c, c.area(), kRight, {}), (Rect{0, 0, 3, 3}));
  // The second box draws only its bottom border, over cells the first box left blank, and returns
  // the one row above it.
  EXPECT_EQ(draw_box(c, {0, 0, 2, 2}, kBottom, {}), (Rect{0, 0, 2, 1}));
  EXPECT_EQ(rows(c), (std::vector<std::string>{"   │", "── │", "   │"}));
}

TEST(DrawBox, AnySizeDownToNothingStaysInside) {
  // Tries every width and height from 0 to 3 in a 3x3 buffer. Cells outside the box must stay
  // blank, and the inside must never go negative.
  for (int w = 0; w <= 3; ++w) {
    for (int h = 0; h <= 3; ++h) {
      CellBuffer b(3, 3);
      const Rect inner = draw_box(b, {0, 0, w, h}, kAllBorders, {});
      EXPECT_GE(inner.width, 0);
      EXPECT_GE(inner.height, 0);
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
          if (x >= w || y >= h) {
            EXPECT_EQ(b.at(x, y).text, " ") << w << "x" << h;
          }
        }
      }
    }
  }
}

TEST(DrawLines, CutsAtTheRightEdgeAndBottom) {
  CellBuffer b(5, 2);
  const Line lines[] = {
      {{"ab", {}}, {"cdef", Style{.bold = true}}, {"gh", {}}},
      {{"\xE4\xB8\x96\xE7\x95\x8C\xE4\xB8\x96", {}}, {"x", {}}},  // the third wide one is cut
      {{"never", {}}},
  };
  draw_lines(b, b.area(), lines);
  // The first row stops after 'e', and that cell keeps the bold style of the span it came from.
  // The second row holds the two wide characters in four cells and a blank fifth, with neither the
  // cut character nor the 'x' shown.
  EXPECT_EQ(rows(b), (std::vector<std::string>{"abcde", "\xE4\xB8\x96\xE7\x95\x8C "}));
  EXPECT_TRUE(b.at(4, 0).style.bold);
}

}  // namespace
}  // namespace vq::term
