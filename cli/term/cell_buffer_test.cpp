/*
 * Checks CellBuffer through its public calls, reading rows back with row_text and single cells
 * with at(). The tests cover the blank start, where put_text stops and what it returns, and wide
 * clusters and their halves. They also cover the removal of control characters, the byte limit on
 * a cluster, the clipping of fill and set_style, and the cursor's bounds.
 */
#include "cli/term/cell_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/term/test_screen.h"

namespace vq::term {
namespace {

using testing::row_text;

constexpr Style kBold{.bold = true};

TEST(CellBuffer, StartsBlank) {
  CellBuffer b(3, 2);
  EXPECT_EQ(row_text(b, 0), "   ");
  // A cell that was never written equals a default Cell: a blank in the plain style.
  EXPECT_EQ(b.at(2, 1), Cell{});
  EXPECT_FALSE(b.cursor().has_value());
}

TEST(CellBuffer, PutTextStopsAtTheRightEdgeAndReturnsTheNextColumn) {
  CellBuffer b(6, 1);
  // Two one-column clusters drawn from column 1 end at column 3, which is returned.
  EXPECT_EQ(b.put_text(1, 0, "ab", kBold, 6), 3);
  EXPECT_EQ(b.put_text(3, 0, "cdefgh", {}, 5), 5);  // cut: the row is used up to `right`
  EXPECT_EQ(row_text(b, 0), " abcd ");
  EXPECT_EQ(b.at(1, 0).style, kBold);
  EXPECT_EQ(b.at(3, 0).style, Style{});
  EXPECT_EQ(b.put_text(0, 0, "", {}, 6), 0);
  EXPECT_EQ(b.put_text(0, 5, "x", {}, 6), 0);     // a row outside the buffer
  EXPECT_EQ(b.put_text(4, 0, "xyz", {}, 99), 6);  // the buffer's edge limits too
  EXPECT_EQ(row_text(b, 0), " abcxy");
}

TEST(CellBuffer, WideClusterTakesTwoCellsAndNeverStraddlesTheEdge) {
  CellBuffer b(5, 1);
  // Two wide clusters fill columns 0 to 3. The third would need columns 4 and 5, so it is dropped,
  // and the cut returns `right`, which is 5.
  EXPECT_EQ(b.put_text(0, 0, "\xE4\xB8\x96\xE7\x95\x8C\xE4\xB8\x96", {}, 5), 5);  // 世界世
  EXPECT_EQ(b.at(0, 0).text, "\xE4\xB8\x96");
  EXPECT_EQ(b.at(1, 0).text, "");
  EXPECT_EQ(b.at(4, 0).text, " ");  // the third would straddle the edge
  EXPECT_EQ(row_text(b, 0), "\xE4\xB8\x96\xE7\x95\x8C ");
}

TEST(CellBuffer, OverwritingHalfOfAWideClusterBlanksTheOtherHalf) {
  CellBuffer b(4, 1);
  b.put_text(0, 0, "\xE4\xB8\x96\xE7\x95\x8C", {}, 4);
  b.put_text(1, 0, "a", {}, 4);  // the right half of 世
  EXPECT_EQ(row_text(b, 0), " a\xE7\x95\x8C");
  b.put_text(2, 0, "b", {}, 4);  // the left half of 界
  EXPECT_EQ(row_text(b, 0), " ab ");
  b.put_text(0, 0, "\xE4\xB8\x96", {}, 4);
  b.put_text(1, 0, "\xE7\x95\x8C", {}, 4);  // a wide cluster over the right half of another
  EXPECT_EQ(row_text(b, 0), " \xE7\x95\x8C ");
  b.fill({3, 0, 1, 1}, {});
  // Laid at column 2, this cluster overwrites the right half of the one at column 1, which is
  // blanked, and it takes columns 2 and 3.
  b.put_text(2, 0, "\xE4\xB8\x96", {}, 4);
  b.fill({3, 0, 1, 1}, {});  // blanking the right half blanks the left half
  EXPECT_EQ(row_text(b, 0), "    ");
}

TEST(CellBuffer, NeverHoldsAControlCharacter) {
  CellBuffer b(12, 1);
  // Unsafe input is laid out like any other text, so the row stays twelve cells wide with no
  // control byte in any of them.
  b.put_text(0, 0,
             "\x1b[2J\r\n\xC2\x9B\xE2\x80\xAE\xE2\x80\x8B"
             "a\xCC\x81",
             {}, 12);
  EXPECT_EQ(row_text(b, 0),
            "\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "a\xCC\x81  ");  // the zero width space too
}

TEST(CellBuffer, KeepsOnlyTheStartOfAnOverlongCluster) {
  std::string zalgo = "a";
  for (int i = 0; i < 200; ++i) zalgo += "\xCC\x81";
  CellBuffer b(2, 1);
  // The 401-byte cluster stays in one cell, cut to the byte limit, and `b` still lands in column
  // 1, ending at column 2.
  EXPECT_EQ(b.put_text(0, 0, zalgo + "b", {}, 2), 2);
  EXPECT_LE(b.at(0, 0).text.size(), kMaxClusterBytes);
  EXPECT_EQ(b.at(0, 0).text.substr(0, 3), "a\xCC\x81");
  EXPECT_EQ(b.at(1, 0).text, "b");
}

TEST(CellBuffer, FillAndStyleClipToTheBuffer) {
  CellBuffer b(3, 2);
  b.put_text(0, 0, "abc", {}, 3);
  // This rectangle covers only row -5, so clipping leaves nothing to style.
  b.set_style({-5, -5, 100, 1}, kBold);
  // Only cell (2, 1) of this fill lies inside the 3 by 2 buffer.
  b.fill({2, 1, 10, 10}, Style{.reversed = true});
  EXPECT_EQ(b.at(0, 0).style, Style{});  // the style's rows end above row 0
  EXPECT_EQ(b.at(2, 1).style, Style{.reversed = true});
  EXPECT_EQ(b.at(1, 1).style, Style{});
  b.set_style({1, 0, 100, 100}, kBold);
  EXPECT_EQ(b.at(1, 0).text, "b");
  EXPECT_EQ(b.at(1, 0).style, kBold);
  EXPECT_EQ(b.at(2, 1).style, kBold);
  EXPECT_EQ(b.at(0, 1).style, Style{});
}

TEST(CellBuffer, CursorOutsideIsIgnored) {
  CellBuffer b(2, 2);
  // Column 2 equals the width, one past the last column, so it is outside.
  b.set_cursor({2, 0});
  EXPECT_FALSE(b.cursor());
  b.set_cursor({1, 1});
  EXPECT_EQ(b.cursor(), (Position{1, 1}));
}

TEST(CellBuffer, EmptySizesAreFine) {
  CellBuffer b(0, 0);
  EXPECT_EQ(b.put_text(0, 0, "x", {}, 10), 0);
  b.fill({0, 0, 5, 5}, {});
  // Clipping against a 0 by 0 area keeps the origin and gives zero width and height.
  EXPECT_EQ(clip({1, 1, 3, 3}, b.area()), (Rect{1, 1, 0, 0}));
}

}  // namespace
}  // namespace vq::term
