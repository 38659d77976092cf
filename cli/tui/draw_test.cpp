/*
 * Tests that pin the frames draw_ui builds: the text and styles of whole rows at set sizes, where
 * the cursor stands or that it is hidden, and the view_height and scroll it writes back into the
 * App. The Draw fixture builds one sample App per test and holds the time zone at UTC, so clock
 * times and day labels are fixed; Conversation empties that sample so each test fills in only the
 * history it needs. Helpers read a frame back cell by cell: popup_rows finds a popup by its title,
 * history cuts out the pane's history rows, and style rows are compared through a one-letter
 * legend. The last tests sweep every size up to 90 x 30 and a corpus of hostile texts, checking
 * that each row is exactly as wide as the terminal and that the borders stay where they belong.
 */
#include "cli/tui/draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli/qr_code_text.h"
#include "cli/qr_test_support.h"
#include "cli/term/test_screen.h"
#include "cli/term/text_width.h"
#include "cli/tui/test_app.h"
#include "core/storage/ids.h"

namespace vq::tui {
namespace {

using storage::Direction;
using term::Color;
using term::Style;
using term::testing::row_columns;
using term::testing::row_text;
using term::testing::rows;
using term::testing::style_row;
using testing::message;
using testing::peer;

// Mon 5 Feb 2024 09:05 UTC; the tests run in UTC.
constexpr std::time_t kNow = 1707123900;
// Entry timestamps are in milliseconds; std::int64_t{kNow} widens before the multiply, so the
// product is computed in 64 bits.
constexpr std::int64_t kNowMs = std::int64_t{kNow} * 1000;
// One day in milliseconds: kNowMs - kDayMs has the same clock time on the previous calendar day,
// which the pane labels "Yesterday".
constexpr std::int64_t kDayMs = 86'400'000;

// One letter per style in the style rows below.
const std::map<char, Style> kLegend = {
    {'.', Style{}},
    {'B', Style{.bold = true}},
    {'D', Style{.dim = true}},
    {'g', Style{.fg = Color::kGreen}},
    {'G', Style{.fg = Color::kGreen, .reversed = true}},
    {'R', Style{.reversed = true}},
    {'k', Style{.fg = Color::kDarkGrey}},
    {'y', Style{.fg = Color::kYellow}},
    {'a', Style{.fg = Color::kYellow, .bold = true}},
    {'c', Style{.fg = Color::kCyan, .bold = true}},
    {'m', Style{.fg = Color::kMagenta}},
};

// An active transfer with a fixed label and a rate of 2048 bytes per second, shown as "2.0 KB/s".
// started_at sets the order in which transfers are drawn: in
// TransfersShowTheirProgressAfterTheHistory, b, c, a, d (started 1, 2, 3, 4) come out in that
// order, not in map key order.
api::TransferSnapshot running(std::string tid, std::string peer_id, std::uint64_t done,
                              std::uint64_t total, std::int64_t started_at = 0) {
  api::TransferSnapshot t;
  t.tid = std::move(tid);
  t.peer_id = std::move(peer_id);
  t.label = "video.mp4";
  t.total_bytes = total;
  t.done_bytes = done;
  t.bps = 2048;
  t.state = api::TransferState::kActive;
  t.started_at = started_at;
  return t;
}

// A pending offer of 2048 bytes, shown as "(2.0 KB)"; its tid is the sender and the label joined,
// so offers with distinct pairs get distinct ids.
api::PendingOffer offer(std::string from, std::string label) {
  api::PendingOffer o;
  // Must come before the next line, which moves `from` into peer_name; swapped, the tid would be
  // built from a moved-from string.
  o.tid = from + label;
  o.peer_name = std::move(from);
  o.label = std::move(label);
  o.total_bytes = 2048;
  return o;
}

// Each test gets a fresh App from sample(). zone_ is declared before app_, so UTC is in force
// while sample() runs and for the rest of the test.
class Draw : public ::testing::Test {
 protected:
  // A conversation with Ann: yesterday's message, a delivered long one, a received file, a
  // transfer on its way, Bob's offer, a status and a draft.
  static App sample() {
    App app;
    app.me = "abcd-efgh-ijkl";
    app.config.display_name = "office-pc";
    app.config.technical_name = "office_pc";
    app.peers = {peer("ann-id", "Ann", true, wire::DeviceKind::kPhone),
                 peer("bob-id", "Bob", false)};
    // Drawn at the right edge of Ann's row in the panel, the "3" in At80x24.
    app.unread["ann-id"] = 3;
    app.current = "ann-id";
    std::vector<storage::ChatEntry>& c = app.conversations["ann-id"];
    // One day back, so this entry gets its own "Yesterday" rule above the "Today" one.
    c.push_back(message("ann-id", Direction::kIn, "hello from yesterday", kNowMs - kDayMs, "m1"));
    // 240,000 ms is four minutes, so the row reads 09:01 against kNow's 09:05; delivered adds the
    // green ✓ after the wrapped text.
    c.push_back(message("ann-id", Direction::kOut,
                        "hi there, this is a longer message that will need to wrap across lines",
                        kNowMs - 240'000, "m2", "you"));
    c.back().delivered = true;
    // One minute before kNow, so 09:04; the next lines turn this text entry into a file entry.
    c.push_back(message("ann-id", Direction::kIn, "", kNowMs - 60'000, "m3"));
    c.back().kind = storage::EntryKind::kFile;
    c.back().text.reset();
    // 1536 bytes shows as "1.5 KB"; the single saved path is longer than the pane at 80 columns
    // and breaks mid-word.
    c.back().file =
        storage::FileSummary{"photos", 1536, 2, {"/home/u/Downloads/Ann__2024-02-05__photos"}};
    // 500 of 1000 bytes: 50%, so six of the bar's twelve cells are filled.
    api::TransferSnapshot t = running("t", "ann-id", 500, 1000);
    // Outgoing, so the row starts with ⬆; incoming transfers start with ⬇.
    t.dir = Direction::kOut;
    app.transfers["t"] = t;
    app.offers.push_back(offer("Bob", "notes.txt"));
    set_status(app, "Attached 1 item(s) — press Enter to send, Esc to remove");
    // The cursor stands after the last of the five letters, which puts the terminal cursor at
    // column 30 + 5 = 35 in At80x24.
    app.input = "draft";
    app.cursor = 5;
    return app;
  }

  // Draws app_ at the given size with the fixed kNow, so every test in the fixture shares the same
  // clock.
  term::CellBuffer draw(int width, int height) { return draw_ui(app_, width, height, kNow); }

  // The rows of the history area at 80 x 24 (frame rows 3 on), pane part only.
  std::vector<std::string> pane_rows(const term::CellBuffer& frame, int from, int to) {
    std::vector<std::string> out;
    for (int y = from; y < to; ++y) {
      std::string row;
      for (int x = 29; x < frame.width() - 1; ++x) row += frame.at(x, y).text;
      out.push_back(row);
    }
    return out;
  }

  testing::ScopedZone zone_{"UTC"};
  App app_ = sample();
};

// One expected row: its text, and its styles as letters of kLegend; an empty styles string skips
// the style check for that row.
struct Row {
  std::string text;
  std::string styles;
};

// The rows inside the popup whose top border carries `title`, between its side borders and
// without the spaces at their ends; empty when there is no such popup.
std::vector<std::string> popup_rows(const term::CellBuffer& frame, std::string_view title) {
  // Scans every cell for a top-left corner, collects the cells up to the next "┐" on that row, and
  // takes the first corner whose title matches; the input box also has a corner but its title does
  // not match.
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      if (frame.at(x, y).text != "┌") continue;
      std::string after;
      int right = x + 1;
      for (; right < frame.width() && frame.at(right, y).text != "┐"; ++right) {
        after += frame.at(right, y).text;
      }
      // The collected text starts in the cell after the corner, so callers pass titles with their
      // leading space, as in " Help ".
      if (!after.starts_with(title)) continue;
      std::vector<std::string> rows;
      // Reads down to the bottom-left corner in the same column, or to the frame's last row when
      // the popup is cut off below.
      for (int row = y + 1; row < frame.height() && frame.at(x, row).text != "└"; ++row) {
        std::string text;
        for (int c = x + 1; c < right; ++c) text += frame.at(c, row).text;
        while (text.ends_with(' ')) text.pop_back();
        rows.push_back(text);
      }
      return rows;
    }
  }
  return {};
}

// ASSERT on the height first, so the loop never reads `want` past its end.
void expect_rows(const term::CellBuffer& frame, const std::vector<Row>& want) {
  ASSERT_EQ(frame.height(), static_cast<int>(want.size()));
  for (int y = 0; y < frame.height(); ++y) {
    EXPECT_EQ(row_text(frame, y), want[y].text) << "row " << y;
    if (!want[y].styles.empty()) {
      EXPECT_EQ(style_row(frame, y, kLegend), want[y].styles) << "styles of row " << y;
    }
  }
}

// The panel holds 27 columns plus the divider at column 28, so the pane starts at 29. History rows
// run from 3 to 17: 24 rows less the title, header, rule, one offer, the status, three input-box
// rows and the bottom border leaves 15.
TEST_F(Draw, At80x24) {
  const term::CellBuffer frame = draw(80, 24);
  expect_rows(
      frame,
      {
          {"┌ Parcelwick ── you: office-pc (office_pc) · abcd-efgh-ijkl · service ─────────┐",
           ".BBBBBBBBBBBBDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD.........."},
          {"│# everyone                 │Ann  ● online · tech · 10.0.0.7                   │",
           ".............................BBBggggggggggDDDDDDDDDDDDDDDDDD...................."},
          {"│                           │──────────────────────────────────────────────────│",
           "................................................................................"},
          {"│●📱 Ann                   3│                  ── Yesterday ──                 │",
           ".GGGRRRRRRRRRRRRRRRRRRRRRRaa...................DDDDDDDDDDDDDDD.................."},
          {"│○ Bob                      │ 09:05 Ann  hello from yesterday                  │",
           ".kkkkkkkkkkkkkkkkkkkkkkkkkkk..kkkkkkaaa........................................."},
          {"│                           │                    ── Today ──                   │",
           ".................................................DDDDDDDDDDD...................."},
          {"│                           │ 09:01 you  hi there, this is a longer message    │",
           "..............................kkkkkkccc........................................."},
          {"│                           │            that will need to wrap across lines ✓ │",
           "............................................................................gg.."},
          {"│                           │ 09:04 Ann  📄 photos · 1.5 KB                    │",
           "..............................kkkkkkaaa........................................."},
          {"│                           │            saved as                              │",
           "................................................................................"},
          {"│                           │            /home/u/Downloads/Ann__2024-02-05__pho│",
           "................................................................................"},
          {"│                           │            tos                                   │",
           "................................................................................"},
          {"│                           │ ⬆ video.mp4  ▇▇▇▇▇▇░░░░░░  50% · 2.0 KB/s        │",
           "..............................mmmmmmmmmmmmm....................................."},
          {"│                           │                                                  │",
           "................................................................................"},
          {"│                           │                                                  │",
           "................................................................................"},
          {"│                           │                                                  │",
           "................................................................................"},
          {"│                           │                                                  │",
           "................................................................................"},
          {"│                           │                                                  │",
           "................................................................................"},
          {"│                           │ ⬇ Bob wants to send notes.txt (2.0 KB) — /accept │",
           ".............................yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy."},
          {"│                           │ Attached 1 item(s) — press Enter to send, Esc to │",
           ".............................kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk."},
          {"│                           │┌ message Ann · /help ───────────────────────────┐│",
           ".............................k.....................kkkkkkkkkkkkkkkkkkkkkkkkkkkk."},
          {"│                           ││draft                                           ││",
           ".............................k................................................k."},
          {"│                           │└────────────────────────────────────────────────┘│",
           ".............................kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk."},
          {"└──────────────────────────────────────────────────────────────────────────────┘",
           "................................................................................"},
      });
  // Column 30 is the first inside the input box, plus 5 for the cursor after "draft"; row 21 is
  // the box's middle row.
  EXPECT_EQ(frame.cursor(), (term::Position{35, 21}));
  EXPECT_EQ(app_.view_height, 15u);
}

// A row of the frame at 120 columns: the panel's text and the pane's, each padded with blanks.
std::string row120(std::string_view panel, std::string_view pane) {
  // Pads by columns, not bytes, so the wide 📱 and the three-byte border characters still line up
  // to the given width.
  auto padded = [](std::string_view text, std::size_t width) {
    return std::string(text) + std::string(width - term::text_width(text), ' ');
  };
  // 1 + 27 + 1 + 90 + 1 = 120 columns, the same layout as at 80 with a wider pane.
  return "│" + padded(panel, 27) + "│" + padded(pane, 90) + "│";
}

// The same nine fixed rows as at 80 x 24 leave 40 - 9 = 31 history rows, 3 through 33; the wider
// pane fits the long message and the saved path on one row each.
TEST_F(Draw, At120x40) {
  const term::CellBuffer frame = draw(120, 40);
  std::string top = "┌ Parcelwick ── you: office-pc (office_pc) · abcd-efgh-ijkl · service ";
  // 49 rule characters run the title row out to the closing corner at column 119.
  for (int i = 0; i < 49; ++i) top += "─";
  std::vector<std::string> want = {
      top + "┐",
      row120("# everyone", "Ann  ● online · tech · 10.0.0.7"),
      "",
      row120("●📱 Ann                   3", std::string(38, ' ') + "── Yesterday ──"),
      row120("○ Bob", " 09:05 Ann  hello from yesterday"),
      row120("", std::string(40, ' ') + "── Today ──"),
      row120("",
             " 09:01 you  hi there, this is a longer message that will need to wrap across "
             "lines ✓"),
      row120("", " 09:04 Ann  📄 photos · 1.5 KB"),
      row120("", "            saved as /home/u/Downloads/Ann__2024-02-05__photos"),
      row120("", " ⬆ video.mp4  ▇▇▇▇▇▇░░░░░░  50% · 2.0 KB/s"),
  };
  // Rows 10 to 33 are the blank rest of the history, which stays pinned to the bottom of the view.
  for (int y = 10; y < 34; ++y) want.push_back(row120("", ""));
  want.push_back(row120("", " ⬇ Bob wants to send notes.txt (2.0 KB) — /accept or /decline"));
  want.push_back(row120("", " Attached 1 item(s) — press Enter to send, Esc to remove"));
  ASSERT_EQ(frame.height(), 40);
  for (int y = 0; y < 40; ++y) {
    // An empty expected row, the rule under the header, skips the text check; the column count is
    // still checked for every row.
    if (y < static_cast<int>(want.size()) && !want[y].empty()) {
      EXPECT_EQ(row_text(frame, y), want[y]) << "row " << y;
    }
    EXPECT_EQ(row_columns(frame, y), 120) << "row " << y;
  }
  // Row 37 is the middle of the input box, three rows above the bottom border.
  EXPECT_EQ(frame.cursor(), (term::Position{35, 37}));
  EXPECT_EQ(app_.view_height, 31u);
}

// At 40 columns the divider moves to min(28, 40 - 2 - 20) = 18, so the panel holds 17 columns and
// the pane 20. The header and rule are gone, and the history shows only its last three rows, the
// end of the saved path and the transfer.
TEST_F(Draw, At40x10TheSmallPartsGiveWayFirst) {
  const term::CellBuffer frame = draw(40, 10);
  expect_rows(frame, {
                         {"┌ Parcelwick ── you: office-pc (office_┐", ""},
                         {"│# everyone       │            5__photo│", ""},
                         {"│                 │            s       │", ""},
                         {"│●📱 Ann         3│ ⬆ video.mp4  ▇▇▇▇▇▇│", ""},
                         {"│○ Bob            │ ⬇ Bob wants to send│", ""},
                         {"│                 │ Attached 1 item(s) │", ""},
                         {"│                 │┌ message Ann · /he┐│", ""},
                         {"│                 ││draft             ││", ""},
                         {"│                 │└──────────────────┘│", ""},
                         {"└──────────────────────────────────────┘", ""},
                     });
  // The input box starts at column 19, so its text starts at 20, and 20 + 5 = 25.
  EXPECT_EQ(frame.cursor(), (term::Position{25, 7}));
}

// Centred: (80 - 51) / 2 = 14 and (24 - 18) / 2 = 3, so the corners are at columns 14 and 64 and
// rows 3 and 20.
TEST_F(Draw, HelpPopupIs51x18AtColumn14Row3AndHidesTheCursor) {
  app_.overlay = HelpOverlay{};
  const term::CellBuffer frame = draw(80, 24);
  EXPECT_EQ(frame.at(14, 3).text, "┌");
  EXPECT_EQ(frame.at(64, 3).text, "┐");
  EXPECT_EQ(frame.at(14, 20).text, "└");
  EXPECT_EQ(frame.at(64, 20).text, "┘");
  EXPECT_NE(row_text(frame, 3).find("┌ Help ───"), std::string::npos);
  EXPECT_NE(row_text(frame, 20).find("└ any key closes ───"), std::string::npos);
  EXPECT_NE(row_text(frame, 4).find("│↑ ↓ Tab        switch conversation               │"),
            std::string::npos);
  EXPECT_NE(row_text(frame, 8).find("│typed paths    begin with / ~/ ./ ../ or quotes  │"),
            std::string::npos);
  EXPECT_NE(row_text(frame, 19).find("│/peers  /quit                                    │"),
            std::string::npos);
  // An open overlay hides the cursor even though the input still holds a draft.
  EXPECT_FALSE(frame.cursor());
}

// At 30 x 8 the popup takes the whole frame: six inner rows, five help lines and a notice for the
// other 11 of its 16.
TEST_F(Draw, APopupLargerThanTheTerminalTakesItAllAndSaysWhatIsLeftOut) {
  app_.overlay = HelpOverlay{};
  const term::CellBuffer frame = draw(30, 8);
  expect_rows(frame, {
                         {"┌ Help ──────────────────────┐", ""},
                         {"│↑ ↓ Tab        switch conver│", ""},
                         {"│PgUp PgDn      scroll       │", ""},
                         {"│Enter          send · Esc cl│", ""},
                         {"│drop files     onto the term│", ""},
                         {"│typed paths    begin with / │", ""},
                         {"│… 11 more lines: make the wi│", ""},
                         {"└ any key closes ────────────┘", ""},
                     });
}

// A QR code is drawn whole, so that a phone can read it, or not at all: a window too small
// for it says how large it must be, and still shows the link as text.
TEST_F(Draw, AQrCodeIsDrawnWholeOrNotAtAll) {
  // A full-size link, so the code is large enough to need the size check below.
  const std::string link =
      "parcelwick://add?id=nbswy3dpeb3w64tmmqqq2345ab&p=47821&h=192.168.1.20,10.0.0.7&n=office-pc";
  Result<std::vector<std::string>> code = cli::qr_code_text(link);
  ASSERT_TRUE(code.ok());
  // The code's width in columns, read from its first line.
  const int n = static_cast<int>(term::text_width(code->front()));
  const std::size_t lines = code->size();
  app_.overlay = QrOverlay{*code, link};
  // The link, broken where it must be, takes as many rows as it needs at the code's width.
  const int link_rows = (static_cast<int>(link.size()) + n - 1) / n;
  // This size is the smallest at which the test expects the code drawn; one column or one row less
  // must give the hint instead, as checked at the loop further down.
  const int width = n + 4;
  // The code's lines, a blank row, the link's rows, and two rows for the popup's borders.
  const int height = static_cast<int>(lines) + 1 + link_rows + 2;
  auto joined = [](std::vector<std::string>::const_iterator from,
                   std::vector<std::string>::const_iterator to, std::string_view between) {
    std::string all;
    for (auto it = from; it != to; ++it) all += (all.empty() ? "" : std::string(between)) + *it;
    return all;
  };

  // At the smallest fitting size and at a roomy one, the first `lines` rows must decode back to
  // the link, then a blank row, then the link itself.
  for (auto [w, h] : {std::pair{width, height}, {120, 60}}) {
    const std::vector<std::string> rows = popup_rows(draw(w, h), " Scan with your phone ");
    ASSERT_GT(rows.size(), lines + 1) << w << "x" << h;
    const std::vector<std::string> drawn(rows.begin(), rows.begin() + lines);
    EXPECT_EQ(cli::testing::decode_with_zbarimg(drawn), link) << w << "x" << h;
    EXPECT_EQ(rows[lines], "");
    // Joined with nothing between, since the link is broken at the popup's width and no character
    // is added at the breaks.
    EXPECT_EQ(joined(rows.begin() + lines + 1, rows.end(), ""), link) << w << "x" << h;
  }

  // The hint names the exact size computed above, with a multiplication sign between width and
  // height.
  const std::string hint = "Make the window at least " + std::to_string(width) + "\u00D7" +
                           std::to_string(height) + " to show the QR code.";
  // One short in each dimension, and a mid-size window: none of the three block characters of the
  // code may appear anywhere in the frame.
  for (auto [w, h] : {std::pair{width - 1, height}, {width, height - 1}, {60, 15}}) {
    const term::CellBuffer frame = draw(w, h);
    for (const std::string& row : rows(frame)) {
      for (const char* module : {"█", "▀", "▄"}) {
        ASSERT_EQ(row.find(module), std::string::npos) << w << "x" << h << ": " << row;
      }
    }
    const std::vector<std::string> popup = popup_rows(frame, " Scan with your phone ");
    const auto gap = std::find(popup.begin(), popup.end(), "");
    ASSERT_NE(gap, popup.end()) << w << "x" << h;
    // The hint wraps at spaces, so its rows are joined with one; the link is joined with nothing,
    // as above.
    EXPECT_EQ(joined(popup.begin(), gap, " "), hint) << w << "x" << h;
    EXPECT_EQ(joined(gap + 1, popup.end(), ""), link) << w << "x" << h;
  }
}

// A popup taller than the window shows what fits and says how many lines follow.
TEST_F(Draw, APopupTooTallSaysHowManyLinesFollow) {
  app_.overlay = HelpOverlay{};
  std::vector<std::string> rows = popup_rows(draw(60, 15), " Help ");
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows.front(), "↑ ↓ Tab        switch conversation");
  EXPECT_EQ(rows.back(), "… 4 more lines: make the window taller");
  rows = popup_rows(draw(60, 17), " Help ");
  EXPECT_EQ(rows.back(), "… 2 more lines: make the window taller");
  rows = popup_rows(draw(60, 18), " Help ");
  ASSERT_EQ(rows.size(), 16u);
  EXPECT_EQ(rows.back(), "/peers  /quit");

  app_.peers.clear();
  // 30 devices make a table of 30 lines at these sizes: 21 shown plus 9 more at 80 x 24, and 9
  // plus 21 at 80 x 12.
  for (int i = 0; i < 30; ++i) app_.peers.push_back(peer("id" + std::to_string(i), "Device"));
  app_.overlay = PeersOverlay{};
  rows = popup_rows(draw(80, 24), " Devices ");
  ASSERT_EQ(rows.size(), 22u);
  EXPECT_EQ(rows.back(), "… 9 more lines: make the window taller");
  rows = popup_rows(draw(80, 12), " Devices ");
  EXPECT_EQ(rows.back(), "… 21 more lines: make the window taller");
  // With two devices at 80 x 3 the popup has one inner row, which holds only the notice, so
  // neither line is shown.
  app_.peers.resize(2);
  rows = popup_rows(draw(80, 3), " Devices ");
  EXPECT_EQ(rows, std::vector<std::string>{"… 2 more lines: make the window taller"});
}

// The notices of the start are drawn whole, one after the other, at a reading width: on the
// status line at 80 columns the first would end in "…the de".
TEST_F(Draw, TheNoticesOfTheStartAreDrawnWhole) {
  // Too long for the status line; the popup wraps it at spaces instead of cutting it.
  const std::string set_aside =
      "config.json was not used (trailing comma at line 1 column 22); the default settings are "
      "in effect until it is mended and the engine starts again: files from any device are "
      "accepted without asking and saved in /home/ann/Downloads/Parcelwick; its text is kept in "
      "config.json.rejected.";
  const std::string port = "TCP port 47821 is busy; using 40411 instead.";
  // Two notices, drawn one after the other with a blank row between them.
  app_.overlay = NoticesOverlay{{set_aside, port}};
  auto joined = [](std::vector<std::string>::const_iterator from,
                   std::vector<std::string>::const_iterator to) {
    std::string all;
    for (auto it = from; it != to; ++it) all += (all.empty() ? "" : " ") + *it;
    return all;
  };
  // At 80 columns the limit is 72; at 240 the 72 cap still binds, and at 50 the limit is 50 - 4 =
  // 46.
  for (auto [w, h] : {std::pair{80, 24}, {240, 20}, {50, 30}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const term::CellBuffer frame = draw(w, h);
    const std::vector<std::string> popup = popup_rows(frame, " As Parcelwick started ");
    const auto gap = std::find(popup.begin(), popup.end(), "");
    ASSERT_NE(gap, popup.end());
    EXPECT_EQ(joined(popup.begin(), gap), set_aside);
    EXPECT_EQ(joined(gap + 1, popup.end()), port);
    for (const std::string& row : popup) {
      EXPECT_LE(term::text_width(row), static_cast<std::size_t>(std::min(w - 4, 72))) << row;
    }
    EXPECT_FALSE(frame.cursor());
  }
  // "config.json … column 22); the" is 66 columns; adding " default" makes 74, past the 72 that
  // bind at 80 columns, so the first row ends at "the".
  const std::vector<std::string> at80 = popup_rows(draw(80, 24), " As Parcelwick started ");
  EXPECT_EQ(at80.front(), "config.json was not used (trailing comma at line 1 column 22); the");
}

// A blocked device is marked ⊘ instead of ●; an empty host leaves its column blank, hence the two
// spaces after "linux".
TEST_F(Draw, DeviceTableAndQrOverlays) {
  app_.peers[0].blocked = true;
  app_.peers[1].host.clear();
  app_.overlay = PeersOverlay{};
  term::CellBuffer frame = draw(80, 24);
  const std::string all = [&] {
    std::string s;
    for (const std::string& r : rows(frame)) s += r + "\n";
    return s;
  }();
  EXPECT_NE(all.find("│⊘ Ann tech phone 10.0.0.7 " + storage::fingerprint_of("ann-id") + "  │"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("│○ Bob tech linux  " + storage::fingerprint_of("bob-id") + " "),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("┌ Devices ─"), std::string::npos);

  // With no devices the table says so, and the smaller popup is centred on row 11.
  app_.peers.clear();
  frame = draw(80, 24);
  EXPECT_NE(rows(frame)[11].find("│No devices found yet.  │"), std::string::npos)
      << rows(frame)[11];

  // Code lines four columns wide and a 21-character link: the popup is 25 x 6, centred at row (24
  // - 6) / 2 = 9 and column (80 - 25) / 2 = 27.
  app_.overlay = QrOverlay{{"█▀▀█", "█▄▄█"}, "parcelwick://add?id=x"};
  frame = draw(80, 24);
  const int top = (24 - 6) / 2;
  const int left = (80 - 25) / 2;
  EXPECT_EQ(frame.at(left, top).text, "┌");
  EXPECT_NE(row_text(frame, top).find("┌ Scan with your phone ─"), std::string::npos);
  // The first code row is padded to the popup's 23 inner columns.
  EXPECT_NE(row_text(frame, top + 1).find("│█▀▀█" + std::string(19, ' ') + "│"), std::string::npos);
  // The two code rows are followed by a blank row, then the link, drawn dim.
  EXPECT_NE(row_text(frame, top + 3).find("│" + std::string(23, ' ') + "│"), std::string::npos);
  EXPECT_NE(row_text(frame, top + 4).find("│parcelwick://add?id=x  │"), std::string::npos);
  EXPECT_TRUE(frame.at(left + 1, top + 4).style.dim);
}

// Names that test the panel's cut: too long, ending in a wide character that fits exactly, and
// ending in one that would pass the edge.
TEST_F(Draw, DevicesPanelRows) {
  app_.peers = {peer("k", "Kitchen phone", true, wire::DeviceKind::kPhone),
                peer("o", "Old phone", false, wire::DeviceKind::kPhone),
                peer("w", "A name far too long for the panel to hold whole"),
                peer("z", "Twenty-three characters世界"), peer("y", "abcdefghijklmnopqrstuvwx世")};
  app_.current = "k";
  // Unread counts of two digits take two columns, pushing the name's limit one column further
  // left.
  app_.unread = {{"k", 3}, {"everyone", 12}, {"w", 7}};
  const term::CellBuffer frame = draw(80, 24);
  auto cut = [](const term::CellBuffer& f, int y) {
    std::string s;
    for (int x = 1; x < 28; ++x) s += f.at(x, y).text;
    return s;
  };
  // The name is cut to what leaves the count against the edge; a wide character that would
  // pass the limit is dropped whole; no ellipsis.
  EXPECT_EQ(cut(frame, 1), "# everyone" + std::string(15, ' ') + "12");
  EXPECT_EQ(cut(frame, 2), std::string(27, ' '));
  EXPECT_EQ(cut(frame, 3), "●📱 Kitchen phone" + std::string(9, ' ') + "3");
  EXPECT_EQ(cut(frame, 4), "○📱 Old phone" + std::string(14, ' '));
  // 27 columns: the marker and a space, the cut name, a space, then the count against the edge.
  EXPECT_EQ(cut(frame, 5), "● A name far too long for 7");
  // 2 + 23 letters + the two columns of 世 is exactly 27, so the wide character stays.
  EXPECT_EQ(cut(frame, 6), "● Twenty-three characters世");
  // 2 + 24 letters is 26; 世 would need 28, so it is dropped whole and one blank is left.
  EXPECT_EQ(cut(frame, 7), "● abcdefghijklmnopqrstuvwx ");
  // The current row is reversed but for its count.
  EXPECT_EQ(style_row(frame, 3, kLegend).substr(1, 27), "GGG" + std::string(22, 'R') + "aa");
  // An offline device's row is dark grey from end to end.
  EXPECT_EQ(style_row(frame, 4, kLegend).substr(1, 27), std::string(27, 'k'));
  // The everyone row: the count "12" and the space before it are yellow bold.
  EXPECT_EQ(style_row(frame, 1, kLegend).substr(1, 27), std::string(24, '.') + "aaa");
}

// The history rows of the pane, from the column after the pane's first, blanks at the end
// left out.
std::vector<std::string> history(const term::CellBuffer& frame, const App& app) {
  std::vector<std::string> out;
  for (int y = 3; y < 3 + static_cast<int>(app.view_height); ++y) {
    std::string row;
    for (int x = 30; x < frame.width() - 1; ++x) row += frame.at(x, y).text;
    while (!row.empty() && row.back() == ' ') row.pop_back();
    out.push_back(row);
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// Clears the transfers, offers, status and Ann's history. With no offers, view_height at 80 x 24
// is 16; each offer shown takes one row from it.
class Conversation : public Draw {
 protected:
  Conversation() {
    app_.transfers.clear();
    app_.offers.clear();
    app_.status.reset();
    app_.conversations["ann-id"].clear();
  }
  // A reference into Ann's conversation, so assignments replace what the pane draws.
  std::vector<storage::ChatEntry>& entries() { return app_.conversations["ann-id"]; }
  std::vector<std::string> shown(int width = 80) { return history(draw(width, 24), app_); }
};

// The entries are out of order in time; a rule comes wherever the day differs from the previous
// entry, so "e" after "d" gets a second "Yesterday" rule.
TEST_F(Conversation, DayRulesComeWhenTheDayChanges) {
  entries() = {message("ann-id", Direction::kIn, "a", kNowMs - kDayMs, "1"),
               message("ann-id", Direction::kIn, "b", kNowMs - kDayMs + 60'000, "2"),
               message("ann-id", Direction::kIn, "c", kNowMs, "3"),
               message("ann-id", Direction::kIn, "d", kNowMs - 3 * kDayMs, "4"),
               message("ann-id", Direction::kIn, "e", kNowMs - kDayMs, "5")};
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "                 ── Yesterday ──",
                         "09:05 Ann  a",
                         "09:06 Ann  b",
                         "                   ── Today ──",
                         "09:05 Ann  c",
                         "              ── Fri 2 Feb 2024 ──",
                         "09:05 Ann  d",
                         "                 ── Yesterday ──",
                         "09:05 Ann  e",
                     }));
  // Tomorrow's frame: today's entries are yesterday's.
  const term::CellBuffer later = draw_ui(app_, 80, 24, kNow + 86'400);
  EXPECT_EQ(history(later, app_)[3], "                 ── Yesterday ──");
}

// The pane's text is 49 columns at 80; after "09:05 Ann  " 38 remain, so the 50 x's break after 38
// and go on under the first text column with the other 12.
TEST_F(Conversation, LongWordsBreakWhereTheyOverflowUnderTheFirstTextColumn) {
  entries() = {message("ann-id", Direction::kIn, std::string(50, 'x') + " end\n", kNowMs, "1"),
               message("ann-id", Direction::kOut, "next", kNowMs, "2", "you")};
  entries().back().delivered = true;
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "                   ── Today ──",
                         "09:05 Ann  " + std::string(38, 'x'),
                         "           " + std::string(12, 'x') + " end",
                         "",  // the text ended with a line break
                         "09:05 you  next ✓",
                     }));
}

// At 50 columns the pane is 20 wide, 19 for the text; "09:05 Alexandra  " takes 17, leaving 2. The
// wrap width stays at four, so each row holds four letters and the last two of each are cut at the
// border.
TEST_F(Conversation, ANarrowPaneStillWrapsAtFourColumns) {
  entries() = {message("ann-id", Direction::kIn, "abcdefgh", kNowMs, "1", "Alexandra")};
  const term::CellBuffer frame = draw(50, 12);  // a pane 20 wide: 19 for the text
  std::vector<std::string> texts;
  for (int y = 3; y < 3 + static_cast<int>(app_.view_height); ++y) {
    std::string row;
    for (int x = 30; x < 49; ++x) row += frame.at(x, y).text;
    texts.push_back(row);
  }
  EXPECT_EQ(texts[1], "09:05 Alexandra  ab");
  EXPECT_EQ(texts[2], std::string(17, ' ') + "ef");
  EXPECT_EQ(texts[3], std::string(19, ' '));
}

// 3 * 1024 * 1024 bytes is shown as "3.0 MB"; an incoming entry shows "saved as" with the first
// path, an outgoing one "⬆ sent" and no path.
TEST_F(Conversation, FileEntries) {
  storage::ChatEntry in = message("ann-id", Direction::kIn, "", kNowMs, "1");
  in.kind = storage::EntryKind::kFile;
  in.file = storage::FileSummary{"2 files", 3 * 1024 * 1024, 2, {"/d/a", "/d/b"}};
  storage::ChatEntry out = in;
  out.dir = Direction::kOut;
  out.file->paths = {"/src/x"};
  storage::ChatEntry bare = in;
  bare.file.reset();  // a file entry without its summary shows its text, here none
  // The entry without a summary and without text shows only its time and sender, once history()
  // trims the trailing blanks.
  entries() = {in, out, bare};
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "                   ── Today ──",
                         "09:05 Ann  📄 2 files · 3.0 MB",
                         "           saved as /d/a",
                         "09:05 you  ⬆ sent 2 files · 3.0 MB",
                         "09:05 Ann",
                     }));
}

// Thirty entries and the Today rule make 31 rows in a view of 16, so the largest scroll is 15;
// scroll counts rows up from the bottom, and at 15 the rule is on top.
TEST_F(Conversation, ScrollIsClampedToTheHistory) {
  for (int i = 0; i < 30; ++i) {
    entries().push_back(
        message("ann-id", Direction::kIn, "line " + std::to_string(i), kNowMs, std::to_string(i)));
  }
  app_.scroll = 1000;
  std::vector<std::string> top = shown();
  EXPECT_EQ(app_.view_height, 16u);
  EXPECT_EQ(app_.scroll, 31u - 16u);
  EXPECT_EQ(top.front(), "                   ── Today ──");
  app_.scroll = 0;
  EXPECT_EQ(shown().back(), "09:05 Ann  line 29");
  // Four rows fit in the view, so a scroll of 5 is clamped to 0.
  entries().resize(3);
  app_.scroll = 5;
  shown();
  EXPECT_EQ(app_.scroll, 0u);
}

// With no conversation loaded the hint starts at column 29 in dark grey and is cut at the pane's
// edge.
TEST_F(Conversation, EmptyOrUnloadedConversationsSaySo) {
  app_.conversations.erase("ann-id");
  term::CellBuffer frame = draw(80, 24);
  std::string row;
  for (int x = 29; x < 79; ++x) row += frame.at(x, 3).text;
  EXPECT_EQ(row, "No messages yet. Type below, or drop files onto th");
  EXPECT_EQ(frame.at(29, 3).style, Style{.fg = Color::kDarkGrey});
  // The everyone conversation has its own hint, centred in the pane.
  app_.current = "everyone";
  frame = draw(80, 24);
  row.clear();
  for (int x = 29; x < 79; ++x) row += frame.at(x, 3).text;
  EXPECT_EQ(row, "     Messages here go to every online device.     ");
}

// "e" belongs to Bob and is not drawn in Ann's pane; "d" has a total of zero and is drawn with a
// full bar and 0%.
TEST_F(Conversation, TransfersShowTheirProgressAfterTheHistory) {
  entries() = {message("ann-id", Direction::kIn, "hi", kNowMs, "1")};
  app_.transfers["a"] = running("a", "ann-id", 50, 100, 3);
  app_.transfers["b"] = running("b", "ann-id", 4, 100, 1);
  app_.transfers["c"] = running("c", "ann-id", 96, 100, 2);
  app_.transfers["d"] = running("d", "ann-id", 0, 0, 4);
  app_.transfers["e"] = running("e", "bob-id", 1, 2, 0);
  app_.transfers["b"].dir = Direction::kIn;
  struct Case {
    api::TransferState state;
    std::string text;
  };
  EXPECT_EQ(shown(), (std::vector<std::string>{
                         "                   ── Today ──",
                         "09:05 Ann  hi",
                         "⬇ video.mp4  ░░░░░░░░░░░░  4% · 2.0 KB/s",
                         "⬆ video.mp4  ▇▇▇▇▇▇▇▇▇▇▇▇  96% · 2.0 KB/s",
                         "⬆ video.mp4  ▇▇▇▇▇▇░░░░░░  50% · 2.0 KB/s",
                         "⬆ video.mp4  ▇▇▇▇▇▇▇▇▇▇▇▇  0% · 2.0 KB/s",
                     }));
  const Case cases[] = {
      {api::TransferState::kQueued, "queued"},
      {api::TransferState::kConnecting, "connecting…"},
      {api::TransferState::kWaiting, "waiting for accept…"},
      {api::TransferState::kInterrupted, "interrupted — resumes automatically"},
  };
  // At 120 columns the state's text is not cut; a non-active state replaces the percentage and
  // rate, and "d" keeps its full bar.
  for (const Case& c : cases) {
    app_.transfers["d"].state = c.state;
    EXPECT_EQ(shown(120).back(), "⬆ video.mp4  ▇▇▇▇▇▇▇▇▇▇▇▇  " + c.text);
  }
}

// Four offers, three drawn: view_height drops from 16 to 13, and the offers take rows 16 to 18,
// just above the status row and the input box.
TEST_F(Conversation, AtMostThreeOffersShow) {
  app_.offers = {offer("A", "1"), offer("B", "2"), offer("C", "3"), offer("D", "4")};
  const term::CellBuffer frame = draw(80, 24);
  EXPECT_EQ(app_.view_height, 13u);
  std::string row = row_text(frame, 16);
  // The offer is cut at the pane's edge, and the whole row is yellow, as row 18 checks.
  EXPECT_NE(row.find("│ ⬇ A wants to send 1 (2.0 KB) — /accept or /declin│"), std::string::npos)
      << row;
  EXPECT_NE(row_text(frame, 18).find("│ ⬇ C wants"), std::string::npos);
  EXPECT_EQ(style_row(frame, 18, kLegend).substr(29, 50), std::string(50, 'y'));
  app_.offers.clear();
  draw(80, 24);
  EXPECT_EQ(app_.view_height, 16u);
}

// The box holds 48 columns, 30 to 77. With the cursor after all 62 characters, the view shows the
// last 47 and the cursor's cell: 62 - 47 = 15, and the cursor stands at 30 + 47 = 77.
TEST_F(Conversation, TheInputRowScrollsToKeepTheCursorInView) {
  app_.input.clear();
  for (char c = 'a'; c <= 'z'; ++c) app_.input += c;
  app_.input += app_.input + "0123456789";  // 62 characters
  app_.cursor = 62;
  term::CellBuffer frame = draw(80, 24);
  std::string row;
  for (int x = 30; x < 78; ++x) row += frame.at(x, 21).text;
  EXPECT_EQ(row, app_.input.substr(15) + " ");  // the last 47 columns, then the cursor's cell
  EXPECT_EQ(frame.cursor(), (term::Position{77, 21}));
  // With the cursor at the start the first 48 characters show and the cursor sits at column 30.
  app_.cursor = 0;
  frame = draw(80, 24);
  row.clear();
  for (int x = 30; x < 78; ++x) row += frame.at(x, 21).text;
  EXPECT_EQ(row, app_.input.substr(0, 48));
  EXPECT_EQ(frame.cursor(), (term::Position{30, 21}));

  // Line breaks are drawn as ↵, one column each, so cursor 3 stands at 30 + 3 = 33.
  app_.input = "a\nb\n";
  app_.cursor = 3;
  // Attachments are named by their last part, "photos" from "/home/u/photos/", while "/" stays
  // "/"; the row is cut at the pane.
  app_.attachments = {"/home/u/photos/", "notes.txt", "/"};
  frame = draw(80, 24);
  EXPECT_NE(row_text(frame, 20).find("│📎 photos, notes.txt, /  (Enter sends · Esc remo│"),
            std::string::npos)
      << row_text(frame, 20);
  EXPECT_NE(row_text(frame, 21).find("│a↵b↵ "), std::string::npos);
  EXPECT_EQ(frame.cursor(), (term::Position{33, 21}));
}

// Each of four overlay states at every size from 0 x 0 to 90 x 30: the frame has the requested
// size, every row has exactly w columns, the cursor when shown lies inside, and from 2 x 2 up both
// outer corners are drawn.
TEST_F(Draw, EverySizeDrawsWithRowsExactlyAsWideAsTheTerminal) {
  app_.overlay.reset();
  const std::string link = "parcelwick://add?id=nbswy3dpeb3w64tmmqqq2345ab&p=47821&n=office-pc";
  Result<std::vector<std::string>> code = cli::qr_code_text(link);
  ASSERT_TRUE(code.ok());
  for (int overlay = 0; overlay < 4; ++overlay) {
    if (overlay == 1) app_.overlay = HelpOverlay{};
    if (overlay == 2) app_.overlay = QrOverlay{*code, link};
    // A 200-character word with no spaces in a notice, which must be broken without widening the
    // popup.
    if (overlay == 3) app_.overlay = NoticesOverlay{{std::string(200, 'n'), "a b c"}};
    for (int w = 0; w <= 90; ++w) {
      for (int h = 0; h <= 30; ++h) {
        const term::CellBuffer frame = draw(w, h);
        ASSERT_EQ(frame.width(), w);
        ASSERT_EQ(frame.height(), h);
        for (int y = 0; y < h; ++y) {
          ASSERT_EQ(row_columns(frame, y), w) << w << "x" << h << " row " << y;
        }
        if (frame.cursor()) {
          ASSERT_LT(frame.cursor()->x, w);
          ASSERT_LT(frame.cursor()->y, h);
        }
        if (w >= 2 && h >= 2) {
          ASSERT_EQ(frame.at(0, 0).text, "┌") << w << "x" << h;
          ASSERT_EQ(frame.at(w - 1, h - 1).text, "┘") << w << "x" << h;
        }
      }
    }
  }
}

// Names, messages, labels and errors from other devices that try to break the screen: joiners,
// emoji with VS16, combining marks, wide scripts, right-to-left text and overrides, controls
// and escape sequences. None moves a border or reaches the terminal as a control.
TEST_F(Draw, HostileTextsNeverMoveABorder) {
  const std::vector<std::string> corpus = {
      "👨‍👩‍👧‍👦 family",
      "❤️❤️❤️❤️❤️❤️❤️❤️❤️❤️❤️❤️❤️❤️",
      "☺️☺☺️",
      "🇩🇪🇫🇷🇯🇵🇩",
      "Z̷̢̛͓̜̈́a̶̡̛͉͌l̷̨̛̗g̵̢̛̗o̸̡̢̊",
      "e\u0301\u0301\u0301",
      "世界世界世界世界世界世界世界世界",
      "مرحبا بالعالم",
      "שלום עולם",
      "evil\u202Etxt.exe\u202C",
      "\u2066isolate\u2069",
      "\x1b[2J\x1b[31mred\x1b]0;title\x07",
      "\xc2\x9b"
      "31m",
      "tab\there\r\nnew\x7f",
      std::string("nul\0byte", 8),
      "\xff\xfe broken \xe2\x82",
      "\u200b\u200d\ufeff\u2060",
      "ﷺ ﷽",
      "𒐫𒐫𒐫",
      "ᄀᄀᄀ각",
      "a\u0338\u20dd",
      std::string(300, 'w'),
  };
  // All corpus texts joined by spaces, used as the draft in the input box.
  const std::string safe_corpus_text = [&] {
    std::string all;
    for (const std::string& s : corpus) all += s + " ";
    return all;
  }();
  app_.peers.clear();
  // Each device gets one corpus text as its name and the next two as tech and host, alternating
  // online state and kind.
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    app_.peers.push_back(peer("id" + std::to_string(i), corpus[i], i % 2 == 0,
                              i % 3 == 0 ? wire::DeviceKind::kPhone : wire::DeviceKind::kComputer));
    app_.peers.back().tech = corpus[(i + 1) % corpus.size()];
    app_.peers.back().host = corpus[(i + 2) % corpus.size()];
  }
  app_.current = "id0";
  app_.config.display_name = corpus[10];
  app_.me = corpus[11];
  std::vector<storage::ChatEntry>& c = app_.conversations["id0"];
  c.clear();
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    // One message per text, an hour apart going back, with another text as the sender's name, so
    // day rules and wrapping both meet hostile text.
    c.push_back(message("id0", i % 2 == 0 ? Direction::kIn : Direction::kOut, corpus[i],
                        kNowMs - static_cast<std::int64_t>(i) * 3'600'000, std::to_string(i),
                        corpus[(i + 3) % corpus.size()]));
  }
  api::TransferSnapshot t = running("t", "id0", 1, 3);
  t.label = corpus[5];
  app_.transfers = {{"t", t}};
  app_.offers = {offer(corpus[7], corpus[9]), offer(corpus[12], corpus[13])};
  set_status(app_, corpus[11]);
  app_.input = safe_corpus_text;
  app_.cursor = 40;
  app_.attachments = {corpus[0], corpus[12]};
  // Sizes include 40 x 10, where the panel shrinks; scrolls of 0, 13, 26 and 39 reach different
  // parts of the history.
  for (auto [w, h] : {std::pair{80, 24}, {120, 40}, {40, 10}, {200, 60}}) {
    for (int scroll = 0; scroll < 40; scroll += 13) {
      app_.scroll = static_cast<std::size_t>(scroll);
      for (int overlay = 0; overlay < 4; ++overlay) {
        app_.overlay.reset();
        if (overlay == 1) app_.overlay = PeersOverlay{};
        if (overlay == 2) app_.overlay = HelpOverlay{};
        if (overlay == 3) app_.overlay = NoticesOverlay{corpus};
        const term::CellBuffer frame = draw(w, h);
        const std::string at = std::to_string(w) + "x" + std::to_string(h) + " overlay " +
                               std::to_string(overlay) + " scroll " + std::to_string(scroll);
        for (int y = 0; y < h; ++y) {
          ASSERT_EQ(row_columns(frame, y), w) << at << " row " << y;
          for (int x = 0; x < w; ++x) {
            // Every cell's text must come out of term::safe_text unchanged, so nothing in it is
            // left for that function to strip.
            ASSERT_EQ(term::safe_text(frame.at(x, y).text), frame.at(x, y).text) << at;
          }
        }
        if (overlay == 1) continue;  // the device table covers the borders
        for (int y = 1; y + 1 < h; ++y) {
          ASSERT_EQ(frame.at(0, y).text, "│") << at << " row " << y;
          if (overlay == 0) {
            ASSERT_EQ(frame.at(w - 1, y).text, "│") << at << " row " << y;
            // The divider stands at column 28 from 50 columns up and at w - 22 below; with an
            // overlay open only the left border is checked, as a popup may cover the rest.
            const int divider = std::min(28, std::max(w - 2 - 20, 0));
            ASSERT_EQ(frame.at(divider, y).text, "│") << at << " row " << y;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vq::tui
