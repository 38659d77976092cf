#include "cli/tui/draw.h"

#include <algorithm>
#include <cassert>
#include <string>
#include <vector>

#include "cli/peer_row.h"
#include "cli/term/layout.h"
#include "cli/term/text_width.h"
#include "cli/tui/styles.h"
#include "cli/tui/wrap.h"
#include "core/storage/ids.h"

namespace vq::tui {
namespace {

using term::Color;
using term::Constraint;
using term::Line;
using term::Rect;
using term::Span;
using term::Style;

// The longest start of `text`, in whole clusters, that is at most `columns` wide.
std::string_view fit(std::string_view text, int columns) {
  term::ClusterWalk walk(text);
  std::size_t end = 0;
  int total = 0;
  for (term::Cluster c; walk.next(c);) {
    if (total + c.width > columns) break;
    total += c.width;
    end = walk.offset();
  }
  return text.substr(0, end);
}

void draw_title_bar(const App& app, term::CellBuffer& frame) {
  const Line title = {
      {" Parcelwick ", kBold},
      {"── you: " + app.config.display_name + " (" + app.config.technical_name + ") · " + app.me +
           " · " + (app.standalone ? "standalone" : "service") + " ",
       kDim},
  };
  term::draw_title(frame, frame.area(), 0, title);
}

// One row of the devices panel, `width` columns wide when its prefix and count fit.
Line panel_row(const App& app, const std::string& target, int width) {
  std::string prefix;
  std::string name;
  Style prefix_style = kPlain;
  Style name_style = kPlain;
  if (target == kEveryone) {
    prefix = "#";
    name = std::string(kEveryone);
  } else if (const api::PeerInfo* peer = find_peer(app, target)) {
    prefix = peer->online ? "●" : "○";
    if (peer->kind == wire::DeviceKind::kPhone) prefix += "📱";
    name = peer->name;
    prefix_style.fg = peer->online ? Color::kGreen : Color::kDarkGrey;
    if (!peer->online) name_style.fg = Color::kDarkGrey;
  } else {
    prefix = "○";
    name = target;
    prefix_style.fg = Color::kDarkGrey;
    name_style.fg = Color::kDarkGrey;
  }
  std::string unread;
  if (auto it = app.unread.find(target); it != app.unread.end() && it->second > 0) {
    unread = " " + std::to_string(it->second);
  }
  const int fixed = width_of(prefix) + width_of(unread) + 1;
  const std::string_view fitted = fit(name, std::max(width - fixed, 0));
  const int fill = std::max(width - fixed - width_of(fitted), 0);
  if (target == app.current) {
    prefix_style.reversed = true;
    name_style.reversed = true;
  }
  return {
      {std::move(prefix), prefix_style},
      {" " + std::string(fitted) + std::string(static_cast<std::size_t>(fill), ' '), name_style},
      {std::move(unread), Style{.fg = Color::kYellow, .bold = true}},
  };
}

void draw_devices_panel(const App& app, term::CellBuffer& frame, Rect area) {
  const Rect rows_area = term::draw_box(frame, area, term::kRight, kPlain);
  std::vector<Line> rows;
  for (const std::string& target : conversation_targets(app.peers)) {
    rows.push_back(panel_row(app, target, rows_area.width));
    if (target == kEveryone) rows.emplace_back();
  }
  if (app.peers.empty()) rows.push_back({{"Looking for devices…", kDim}});
  term::draw_lines(frame, rows_area, rows);
}

// The help lines. A typed line is sent as files only when its paths are written as a drop
// writes them (keys.h): the fifth line says so.
const std::vector<std::string_view>& help_lines() {
  static const std::vector<std::string_view> lines = {
      "↑ ↓ Tab        switch conversation",
      "PgUp PgDn      scroll",
      "Enter          send · Esc clears",
      "drop files     onto the terminal to attach them",
      "typed paths    begin with / ~/ ./ ../ or quotes",
      "",
      "/send <path>…  send files or folders",
      "/accept /decline   answer a file offer",
      "/cancel        cancel the latest transfer here",
      "/name <name>   your display name",
      "/tech <name>   technical name (file prefix)",
      "/downloads <dir>   where files are saved",
      "/autoaccept on|off",
      "/add <ip[:port]>   add a device by address",
      "/qr            QR code for phones",
      "/peers  /quit",
  };
  return lines;
}

// Columns a popup's lines may take in a frame `frame_width` wide: all but its two borders and
// the two free columns before the right one, and at least 2, so that any cluster fits.
int popup_columns(int frame_width) { return std::max(frame_width - 4, 2); }

// `text` cut into pieces at most `columns` wide, in whole clusters; one empty piece for an
// empty text. REQUIRES: columns >= 2, so that every cluster fits a piece.
std::vector<std::string_view> pieces(std::string_view text, int columns) {
  std::vector<std::string_view> out;
  do {
    const std::string_view piece = fit(text, columns);
    assert(!piece.empty() || text.empty());
    out.push_back(piece);
    text.remove_prefix(piece.size());
  } while (!text.empty());
  return out;
}

// The QR overlay's lines in a frame of `width` x `height`: the code, an empty line and the
// link, broken where it is wider than the popup can be. A code is read only when it is whole,
// so one that does not fit is left out: in its place a line says how large the window must
// be, the size at which these lines fit with the link broken at the code's width.
std::vector<Line> qr_lines(const QrOverlay& qr, int width, int height) {
  int code_width = 0;
  for (const std::string& l : qr.code) code_width = std::max(code_width, width_of(l));
  const int columns = popup_columns(width);
  const std::vector<std::string_view> link = pieces(qr.link, columns);
  std::vector<Line> lines;
  const int rows_needed = static_cast<int>(qr.code.size() + 1 + link.size()) + 2;
  if (code_width <= columns && rows_needed <= height) {
    for (const std::string& l : qr.code) lines.push_back({{l, kPlain}});
  } else {
    const std::size_t link_rows = pieces(qr.link, std::max(code_width, 2)).size();
    const std::string hint = "Make the window at least " + std::to_string(code_width + 4) + "×" +
                             std::to_string(qr.code.size() + 1 + link_rows + 2) +
                             " to show the QR code.";
    std::vector<std::string_view> wrapped;
    wrap_text(hint, columns, wrapped);
    for (std::string_view l : wrapped) lines.push_back({{std::string(l), kPlain}});
  }
  lines.emplace_back();
  for (std::string_view piece : link) lines.push_back({{std::string(piece), kDim}});
  return lines;
}

// The notices overlay's lines in a frame `width` wide: each notice wrapped whole, an empty line
// between two. A notice is read as a paragraph, so its lines stay at a reading width however
// wide the window.
std::vector<Line> notice_lines(const NoticesOverlay& notices, int width) {
  constexpr int kReadingColumns = 72;
  const int columns = std::min(popup_columns(width), kReadingColumns);
  std::vector<Line> lines;
  for (const std::string& notice : notices.notices) {
    if (!lines.empty()) lines.emplace_back();
    std::vector<std::string_view> wrapped;
    wrap_text(notice, columns, wrapped);
    for (std::string_view l : wrapped) lines.push_back({{std::string(l), kPlain}});
  }
  return lines;
}

// Leaves `lines` as they are when they fit `rows` rows; else the first rows - 1 of them and a
// line that says how many are left out, so that a cut list never passes for a whole one.
void fit_rows(std::vector<Line>& lines, int rows) {
  if (rows <= 0 || lines.size() <= static_cast<std::size_t>(rows)) return;
  const std::size_t shown = static_cast<std::size_t>(rows - 1);
  const std::size_t left_out = lines.size() - shown;  // at least 2
  lines.resize(shown);
  lines.push_back(
      {{"… " + std::to_string(left_out) + " more lines: make the window taller", kDim}});
}

// "⊘ Kitchen (DESKTOP-7) kitchen_pc phone 192.168.1.20 abcd-efgh-ijkl"
std::string device_table_row(const api::PeerInfo& peer) {
  const char* marker = peer.blocked ? "⊘" : peer.online ? "●" : "○";
  const std::string kind = peer.kind == wire::DeviceKind::kPhone ? "phone" : peer.os;
  return std::string(marker) + " " + cli::device_label(peer) + " " + peer.tech + " " + kind + " " +
         peer.host + " " + storage::fingerprint_of(peer.id);
}

void draw_overlay(const App& app, term::CellBuffer& frame) {
  std::string title;
  std::vector<Line> lines;
  if (std::holds_alternative<HelpOverlay>(*app.overlay)) {
    title = " Help ";
    for (std::string_view l : help_lines()) lines.push_back({{std::string(l), kPlain}});
  } else if (std::holds_alternative<PeersOverlay>(*app.overlay)) {
    title = " Devices ";
    for (const api::PeerInfo& p : app.peers) lines.push_back({{device_table_row(p), kPlain}});
    if (app.peers.empty()) lines.push_back({{"No devices found yet.", kPlain}});
  } else if (const auto* qr = std::get_if<QrOverlay>(&*app.overlay)) {
    title = " Scan with your phone ";
    lines = qr_lines(*qr, frame.width(), frame.height());
  } else {
    title = " As Parcelwick started ";
    lines = notice_lines(std::get<NoticesOverlay>(*app.overlay), frame.width());
  }
  fit_rows(lines, frame.height() - 2);
  int widest = 0;
  for (const Line& l : lines) {
    int w = 0;
    for (const Span& s : l) w += width_of(s.text);
    widest = std::max(widest, w);
  }
  const int width = std::min(widest + 4, frame.width());
  const int height = std::min(static_cast<int>(lines.size()) + 2, frame.height());
  const Rect popup{(frame.width() - width) / 2, (frame.height() - height) / 2, width, height};
  frame.fill(popup, kPlain);
  const Rect inner = term::draw_box(frame, popup, term::kAllBorders, kPlain);
  term::draw_title(frame, popup, popup.y, {{title, kPlain}});
  term::draw_title(frame, popup, popup.bottom() - 1, {{" any key closes ", kPlain}});
  term::draw_lines(frame, inner, lines);
}

}  // namespace

term::CellBuffer draw_ui(App& app, int width, int height, std::time_t now) {
  term::CellBuffer frame(std::max(width, 0), std::max(height, 0));
  const Rect body = term::draw_box(frame, frame.area(), term::kAllBorders, kPlain);
  draw_title_bar(app, frame);
  const Constraint columns[] = {Constraint::length(28), Constraint::min(20)};
  const std::vector<Rect> parts = term::split_columns(body, columns);
  draw_devices_panel(app, frame, parts[0]);
  draw_conversation(app, frame, parts[1], now);
  if (app.overlay) draw_overlay(app, frame);
  return frame;
}

}  // namespace vq::tui
