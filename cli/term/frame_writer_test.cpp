/*
 * Tests frame_bytes by its exact bytes in small cases: a first frame, changed cells, a cursor-only
 * change, non-ASCII clusters and a resize. It then feeds a long chain of random frames into a
 * ScreenModel and checks that the model shows each newest frame, cursor included, with no
 * synchronized update left open.
 */
#include "cli/term/frame_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cli/term/test_screen.h"

namespace vq::term {
namespace {

using testing::ScreenModel;
using testing::shows;

TEST(FrameBytes, FirstFrameClearsAndWritesEveryCellThatIsNotBlank) {
  CellBuffer next(4, 2);
  // Green is palette index 2, so it is written as 32, after the 1 for bold.
  next.put_text(1, 0, "ab", Style{.fg = Color::kGreen, .bold = true}, 4);
  // Cell (0, 1) becomes CSI 2;1H, and dark grey becomes 90.
  next.put_text(0, 1, "c", Style{.fg = Color::kDarkGrey}, 4);
  next.set_cursor({3, 1});
  EXPECT_EQ(frame_bytes(nullptr, next),
            "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J"
            "\x1b[1;2H\x1b[0;1;32mab"
            "\x1b[2;1H\x1b[0;90mc"
            "\x1b[0m\x1b[2;4H\x1b[?25h\x1b[?2026l");
}

TEST(FrameBytes, LaterFramesWriteOnlyTheCellsThatChanged) {
  CellBuffer previous(5, 1);
  previous.put_text(0, 0, "abcde", {}, 5);
  CellBuffer next = previous;
  next.put_text(1, 0, "X", {}, 5);
  // After X the cursor stands at column 2, so YZ at column 3 needs its own move. Y and Z then
  // share that move and a single style change.
  next.put_text(3, 0, "YZ", Style{.reversed = true}, 5);
  EXPECT_EQ(frame_bytes(&previous, next),
            "\x1b[?2026h\x1b[?25l"
            "\x1b[1;2H\x1b[0mX\x1b[1;4H\x1b[0;7mYZ"
            "\x1b[0m\x1b[?25l\x1b[?2026l");
}

TEST(FrameBytes, EqualFramesWriteNothingAndAMovedCursorOnlyMovesIt) {
  CellBuffer previous(3, 3);
  previous.put_text(0, 0, "abc", {}, 3);
  previous.set_cursor({0, 2});
  CellBuffer next = previous;
  // A copy with nothing changed, cursor included, writes no bytes at all.
  EXPECT_EQ(frame_bytes(&previous, next), "");
  next.set_cursor({2, 1});
  // No cell changed, so the cursor is not hidden first and only the move and the show follow the
  // reset.
  EXPECT_EQ(frame_bytes(&previous, next), "\x1b[?2026h\x1b[0m\x1b[2;3H\x1b[?25h\x1b[?2026l");
}

TEST(FrameBytes, PlacesTheCursorAroundEveryClusterThatIsNotPlainAscii) {
  CellBuffer next(6, 1);
  next.put_text(0, 0,
                "\xE4\xB8\x96"
                "a\xC3\xA9"
                "b",
                {}, 6);
  // The wide cluster leaves its right half unwritten, so `a` gets an explicit move to 1;3. Each
  // cell after a non-ASCII cluster also gets a move.
  EXPECT_EQ(frame_bytes(nullptr, next),
            "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J"
            "\x1b[1;1H\x1b[0m\xE4\xB8\x96\x1b[1;3Ha\x1b[1;4H\xC3\xA9\x1b[1;5Hb"
            "\x1b[0m\x1b[?25l\x1b[?2026l");
}

TEST(FrameBytes, ANewSizeIsWrittenWhole) {
  CellBuffer previous(2, 1);
  previous.put_text(0, 0, "ab", {}, 2);
  CellBuffer next(3, 1);
  next.put_text(0, 0, "ab", {}, 3);
  // The old frame held the same text, but its different size makes this a full redraw.
  EXPECT_EQ(frame_bytes(&previous, next),
            "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J\x1b[1;1H\x1b[0mab"
            "\x1b[0m\x1b[?25l\x1b[?2026l");
}

// Random frames, one after another, each written as the difference from the one before: the
// terminal model always ends up showing exactly the newest frame, and never sees a control
// character it does not know. Texts mix ASCII, wide, combining and hostile clusters.
TEST(FrameBytes, AppliedDifferencesAlwaysShowTheNewestFrame) {
  const std::vector<std::string> pieces = {"a",
                                           "Zq",
                                           " ",
                                           "\xE4\xB8\x96",
                                           "\xC3\xA9",
                                           "e\xCC\x81",
                                           "\xF0\x9F\x93\x8C",
                                           "\x1b[31m",
                                           "\r\n",
                                           "\xE2\x80\xAE",
                                           "\xC2\x9B",
                                           "\xE2\x80\x8B",
                                           "\xFF",
                                           "\xE2\x94\x80"};
  const Style styles[] = {{},
                          {.fg = Color::kGreen},
                          {.bold = true},
                          {.fg = Color::kDarkGrey, .dim = true},
                          {.reversed = true}};
  // A fixed seed makes every run draw the same frames, so a failure at a given frame number can be
  // replayed.
  std::mt19937 random(20240614);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };

  std::optional<CellBuffer> previous;
  ScreenModel model(0, 0);
  for (int frame = 0; frame < 300; ++frame) {
    // The first frame always takes a new size; each later frame does so with a chance of one in
    // twenty.
    const bool resize = !previous || pick(20) == 0;
    const int width = resize ? static_cast<int>(1 + pick(12)) : previous->width();
    const int height = resize ? static_cast<int>(1 + pick(6)) : previous->height();
    // A frame of the same size starts as a copy of the previous one, so only the new texts and
    // cursor differ.
    CellBuffer next = resize ? CellBuffer(width, height) : *previous;
    for (std::size_t n = pick(6); n > 0; --n) {
      std::string text;
      for (std::size_t k = 1 + pick(4); k > 0; --k) text += pieces[pick(pieces.size())];
      // Positions may fall anywhere in the buffer; put_text stops at the right edge.
      const int x = static_cast<int>(pick(static_cast<std::size_t>(width)));
      const int y = static_cast<int>(pick(static_cast<std::size_t>(height)));
      next.put_text(x, y, text, styles[pick(std::size(styles))], width);
    }
    // Once set, the cursor carries over through copies and disappears only at a resize, since a
    // new buffer starts without one.
    if (pick(3) == 0) next.set_cursor({static_cast<int>(pick(static_cast<std::size_t>(width))), 0});
    // The model takes the new size, while frame_bytes, given no previous frame or one of another
    // size, writes the frame whole.
    if (resize) model = ScreenModel(width, height);
    model.feed(frame_bytes(previous ? &*previous : nullptr, next));
    ASSERT_TRUE(shows(model, next)) << "frame " << frame;
    EXPECT_EQ(model.cursor_visible(), next.cursor().has_value());
    if (next.cursor()) {
      EXPECT_EQ(model.cursor(), *next.cursor());
    }
    EXPECT_EQ(model.modes().count(2026), 0u) << "a synchronized update left open";
    previous = std::move(next);
  }
}

}  // namespace
}  // namespace vq::term
