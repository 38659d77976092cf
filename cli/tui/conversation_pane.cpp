// The conversation pane: header, history, offers, status line and input box.
//
// The whole history is wrapped at every frame, but only the lines that show are built: a first
// pass counts each entry's lines, a second builds those of the entries in view.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli/size_text.h"
#include "cli/term/layout.h"
#include "cli/term/text_width.h"
#include "cli/tui/draw.h"
#include "cli/tui/local_time.h"
#include "cli/tui/styles.h"
#include "cli/tui/wrap.h"

namespace vq::tui {
namespace {

using term::Color;
using term::Constraint;
using term::Line;
using term::Rect;
using term::Span;
using term::Style;

// Gives an empty string for a negative count, because the centering sums below go negative when a
// text is wider than its area.
std::string spaces(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

void draw_header(const App& app, term::CellBuffer& frame, Rect area) {
  // The box has only a bottom border, which leaves the header a single line of text above the
  // history.
  const Rect inner = term::draw_box(frame, area, term::kBottom, kPlain);
  Line line;
  if (app.current == kEveryone) {
    const auto online = std::count_if(app.peers.begin(), app.peers.end(),
                                      [](const api::PeerInfo& p) { return p.online; });
    line = {{"# everyone", kBold}, {"  · " + std::to_string(online) + " online", kDim}};
  } else if (const api::PeerInfo* peer = find_peer(app, app.current)) {
    line.push_back({peer->name, kBold});
    if (peer->online) {
      line.push_back({"  ● online", Style{.fg = Color::kGreen}});
    } else {
      line.push_back({"  ○ offline", kGrey});
    }
    line.push_back({" · " + peer->tech + " · " + (peer->host.empty() ? "?" : peer->host), kDim});
  } else {
    line = {{"unknown device", kPlain}};
  }
  term::draw_lines(frame, inner, {&line, 1});
}

// What the history shows of one entry: its time, sender and text.
struct EntryView {
  std::tm time{};
  bool rule = false;  // a day rule comes before it
  std::string sender;
  std::string body_storage;  // the body when it is made up rather than the entry's text
  std::string_view body;
  // Columns taken by the clock and sender before the text: the sender's width plus 8. For "you"
  // that is 11. Continuation lines are indented by it, and it narrows the wrap width.
  int prefix_width = 0;
};

// An outgoing entry is shown as from "you". A file entry with file details gets a body built from
// the direction mark, label and formatted size. An incoming file also gets a "saved as" line with
// its first path. Any other entry shows its text, and the body stays empty when the entry has
// none.
EntryView view_of(const storage::ChatEntry& e, std::time_t now) {
  EntryView v;
  v.time = local_time(e.ts, now);
  const bool out = e.dir == storage::Direction::kOut;
  v.sender = out ? "you" : e.sender_name;
  v.prefix_width = width_of(v.sender) + 8;
  if (e.kind == storage::EntryKind::kFile && e.file) {
    v.body_storage = std::string(out ? "⬆ sent" : "📄") + " " + e.file->label + " · " +
                     cli::format_size(e.file->bytes);
    if (!out && !e.file->paths.empty()) v.body_storage += "\nsaved as " + e.file->paths.front();
    v.body = v.body_storage;
  } else if (e.text) {
    v.body = *e.text;
  }
  return v;
}

// The line of one running transfer.
Line transfer_line(const api::TransferSnapshot& t) {
  const bool out = t.dir == storage::Direction::kOut;
  // With a zero total, percent is 0 rather than a division by zero.
  const std::uint64_t percent = t.total_bytes == 0 ? 0 : t.done_bytes * 100 / t.total_bytes;
  // With a zero total the bar is drawn full. Otherwise the done fraction of 12 cells is rounded
  // and clamped: 5 of 8 bytes gives 7.5, which rounds to 8 filled cells.
  long filled = 12;
  if (t.total_bytes != 0) {
    const double cells =
        static_cast<double>(t.done_bytes) / static_cast<double>(t.total_bytes) * 12.0;
    filled = std::clamp(std::lround(cells), 0L, 12L);
  }
  std::string bar;
  for (long i = 0; i < 12; ++i) bar += i < filled ? "▇" : "░";
  std::string state;
  // Four waiting states show a word. Every other state, active included, shows the percent and the
  // rate.
  switch (t.state) {
    case api::TransferState::kQueued:
      state = "queued";
      break;
    case api::TransferState::kConnecting:
      state = "connecting…";
      break;
    case api::TransferState::kWaiting:
      state = "waiting for accept…";
      break;
    case api::TransferState::kInterrupted:
      state = "interrupted — resumes automatically";
      break;
    default:
      state = std::to_string(percent) + "% · " + cli::format_rate(t.bps);
      break;
  }
  return {{std::string(out ? "⬆" : "⬇") + " " + t.label + "  ", Style{.fg = Color::kMagenta}},
          {std::move(bar), kPlain},
          {"  " + state, kPlain}};
}

// The history of the current conversation: counts its lines, then builds those in view.
class History {
 public:
  // For each entry of the current conversation, the constructor builds its view and marks a day
  // rule on the first entry and at each change of day. It wraps the body once only to count the
  // lines. The current peer's transfers then follow all entries, one line each, sorted by start
  // time.
  History(const App& app, int width, std::time_t now) : width_(width), labels_(now) {
    // Static, so the pointer kept in `entries_` stays valid after the constructor returns when the
    // conversation is not loaded.
    static const std::vector<storage::ChatEntry> kNone;
    auto it = app.conversations.find(app.current);
    entries_ = it == app.conversations.end() ? &kNone : &it->second;
    views_.reserve(entries_->size());
    for (const storage::ChatEntry& e : *entries_) {
      EntryView v = view_of(e, now);
      v.rule = views_.empty() || !same_day(views_.back().time, v.time);
      lines_.clear();
      wrap_text(v.body, wrap_width(v), lines_);
      // An entry with a day rule whose body wraps to 3 lines counts 4.
      counts_.push_back((v.rule ? 1 : 0) + lines_.size());
      total_ += counts_.back();
      views_.push_back(std::move(v));
    }
    for (const auto& [tid, t] : app.transfers) {
      if (t.peer_id == app.current) transfers_.push_back(&t);
    }
    std::stable_sort(transfers_.begin(), transfers_.end(),
                     [](const auto* a, const auto* b) { return a->started_at < b->started_at; });
    total_ += transfers_.size();
  }

  std::size_t size() const { return total_; }

  // The lines from `first`, at most `count`.
  std::vector<Line> lines(std::size_t first, std::size_t count) {
    std::vector<Line> out;
    const std::size_t end = std::min(first + count, total_);
    std::size_t at = 0;  // index of the entry's first line
    for (std::size_t i = 0; i < views_.size() && at < end; ++i) {
      if (at + counts_[i] > first) build(i, at, first, end, out);
      at += counts_[i];
    }
    // `at` is either the total of the entry lines or already at or past `end`, so a transfer line
    // is taken only at its true index.
    for (const api::TransferSnapshot* t : transfers_) {
      if (at >= first && at < end) out.push_back(transfer_line(*t));
      ++at;
    }
    return out;
  }

 private:
  // Never narrower than 4 columns, so that a body still wraps in a narrow pane.
  int wrap_width(const EntryView& v) const { return std::max(width_ - v.prefix_width, 4); }

  // Appends the lines of entry `i`, whose first line is line `at`, that fall in [first, end).
  void build(std::size_t i, std::size_t at, std::size_t first, std::size_t end,
             std::vector<Line>& out) {
    const EntryView& v = views_[i];
    const storage::ChatEntry& e = (*entries_)[i];
    auto wanted = [&](std::size_t line) { return line >= first && line < end; };
    if (v.rule) {
      if (wanted(at)) {
        const std::string rule = "── " + labels_.label(v.time) + " ──";
        // The rule is centered with half the spare width as padding. The padding is none when the
        // rule is wider than the pane.
        out.push_back({{spaces((width_ - width_of(rule)) / 2), kPlain}, {rule, kDim}});
      }
      ++at;
    }
    // Only the counts were kept, so the body is wrapped again. The wrap must match the
    // constructor's, or the line indices would not line up.
    lines_.clear();
    wrap_text(v.body, wrap_width(v), lines_);
    const bool out_entry = e.dir == storage::Direction::kOut;
    for (std::size_t k = 0; k < lines_.size(); ++k, ++at) {
      if (!wanted(at)) continue;
      Line line;
      // The first line carries the clock and sender. Later lines are indented by `prefix_width`,
      // so the text lines up under the first line's text.
      if (k == 0) {
        line.push_back({clock_text(v.time), kGrey});
        line.push_back(
            {v.sender, Style{.fg = out_entry ? Color::kCyan : Color::kYellow, .bold = true}});
        line.push_back({"  ", kPlain});
      } else {
        line.push_back({spaces(v.prefix_width), kPlain});
      }
      line.push_back({std::string(lines_[k]), kPlain});
      // The delivered mark goes on the last line of a delivered outgoing entry.
      if (k + 1 == lines_.size() && out_entry && e.delivered) {
        line.push_back({" ✓", Style{.fg = Color::kGreen}});
      }
      out.push_back(std::move(line));
    }
  }

  int width_;
  DayLabels labels_;
  const std::vector<storage::ChatEntry>* entries_ = nullptr;
  std::vector<EntryView> views_;
  std::vector<std::size_t> counts_;
  std::vector<const api::TransferSnapshot*> transfers_;
  std::size_t total_ = 0;
  // Reused for every wrap. Its views point into the body being wrapped.
  std::vector<std::string_view> lines_;  // scratch for wrapping
};

void draw_history(App& app, term::CellBuffer& frame, Rect area, std::time_t now) {
  // Text starts one column in from the pane's left edge.
  const Rect text{area.x + 1, area.y, std::max(area.width - 1, 0), area.height};
  History history(app, text.width, now);
  const std::size_t n = history.size();
  const auto rows = static_cast<std::size_t>(area.height);
  app.view_height = rows;
  // `scroll` counts lines up from the bottom and is clamped so it never goes past the top.
  app.scroll = std::min(app.scroll, n > rows ? n - rows : 0);
  const std::size_t first = n > rows + app.scroll ? n - rows - app.scroll : 0;
  const std::vector<Line> shown = history.lines(first, rows);
  // Nothing to show means no entries and no transfers. A centered hint is drawn in their place.
  if (!shown.empty()) {
    term::draw_lines(frame, text, shown);
    return;
  }
  const std::string_view empty =
      app.current == kEveryone ? "Messages here go to every online device."
                               : "No messages yet. Type below, or drop files onto the terminal.";
  const int x = area.x + std::max((area.width - width_of(empty)) / 2, 0);
  frame.put_text(x, area.y, empty, kGrey, area.right());
}

void draw_offers(const App& app, term::CellBuffer& frame, Rect area) {
  std::vector<Line> lines;
  // At most three offers are shown, matching the three rows `draw_conversation` reserves for them.
  for (std::size_t i = 0; i < app.offers.size() && i < 3; ++i) {
    const api::PendingOffer& o = app.offers[i];
    lines.push_back({{" ⬇ " + o.peer_name + " wants to send " + o.label + " (" +
                          cli::format_size(o.total_bytes) + ") — /accept or /decline",
                      Style{.fg = Color::kYellow}}});
  }
  term::draw_lines(frame, area, lines);
}

// The name an attachment is shown by: its last component, or the whole path when it has none.
std::string attachment_name(std::string_view path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::size_t slash = p.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::string(path);
  return std::string(last);
}

void draw_input_box(App& app, term::CellBuffer& frame, Rect area) {
  std::string target = "#everyone";
  if (app.current != kEveryone) {
    const api::PeerInfo* peer = find_peer(app, app.current);
    target = peer != nullptr ? peer->name : "…";
  }
  const Rect inner = term::draw_box(frame, area, term::kAllBorders, Style{.fg = Color::kDarkGrey});
  term::draw_title(frame, area, area.y, {{" message " + target + " · /help ", kPlain}});
  int row = inner.y;
  if (!app.attachments.empty()) {
    std::string names;
    for (const std::string& p : app.attachments) {
      if (!names.empty()) names += ", ";
      names += attachment_name(p);
    }
    frame.put_text(inner.x, row, "📎 " + names + "  (Enter sends · Esc removes)",
                   Style{.fg = Color::kMagenta}, inner.right());
    ++row;
  }
  if (row >= inner.bottom() || inner.width <= 0) return;

  // `app.cursor` counts characters, so the loop counts lead bytes, those not of the form 10xxxxxx.
  // It records the byte offset of the cursor's character in `shown`, which differs from the
  // input's because "↵" is several bytes.
  std::string shown;  // the input with each line break as "↵", one character for one
  std::size_t cursor_bytes = 0;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < app.input.size(); ++i) {
    const char c = app.input[i];
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && chars++ == app.cursor) {
      cursor_bytes = shown.size();
    }
    shown += c == '\n' ? std::string("↵") : std::string(1, c);
  }
  // A cursor at or past the last character maps to the end of `shown`.
  if (app.cursor >= chars) cursor_bytes = shown.size();
  const int before = width_of(std::string_view(shown).substr(0, cursor_bytes));
  // Columns to cut from the left so the cursor stays in the box's last column. For a width of 20
  // and 25 columns before the cursor, skip is 6 and the cursor lands on column 19.
  const int skip = std::max(before - (inner.width - 1), 0);
  term::ClusterWalk walk(shown);
  std::size_t from = 0;
  int left_out = 0;
  // Only whole clusters are cut, so `left_out` can fall short of `skip` when a wide cluster
  // straddles it. The cursor is placed using `left_out` for that reason.
  for (term::Cluster c; walk.next(c);) {
    if (left_out + c.width > skip) break;
    left_out += c.width;
    from = walk.offset();
  }
  frame.put_text(inner.x, row, std::string_view(shown).substr(from), kPlain, inner.right());
  if (!app.overlay) {
    // While an overlay is open, no cursor is set on the input. The `min` keeps the cursor inside
    // the box.
    frame.set_cursor({std::min(inner.x + before - left_out, inner.right() - 1), row});
  }
}

}  // namespace

void draw_conversation(App& app, term::CellBuffer& frame, Rect area, std::time_t now) {
  const Constraint constraints[] = {
      Constraint::length(2),
      Constraint::min(3),
      Constraint::length(static_cast<int>(std::min<std::size_t>(app.offers.size(), 3))),
      Constraint::length(1),
      Constraint::length(app.attachments.empty() ? 3 : 4),
  };
  const std::vector<Rect> rows = term::split_rows(area, constraints);
  draw_header(app, frame, rows[0]);
  draw_history(app, frame, rows[1], now);
  draw_offers(app, frame, rows[2]);
  if (app.status) {
    frame.put_text(rows[3].x, rows[3].y, " " + app.status->text, kGrey, rows[3].right());
  }
  draw_input_box(app, frame, rows[4]);
}

}  // namespace vq::tui
