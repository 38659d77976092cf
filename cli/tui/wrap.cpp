#include "cli/tui/wrap.h"

#include <algorithm>
#include <cassert>

#include "cli/term/text_width.h"

namespace vq::tui {
namespace {

// The line being filled: a range of the piece, and its width.
class LineBuilder {
 public:
  LineBuilder(std::string_view piece, std::vector<std::string_view>& lines)
      : piece_(piece), lines_(lines) {}

  int width() const { return width_; }

  // Adds the bytes [begin, end) of the piece, `columns` wide, to the line.
  void add(std::size_t begin, std::size_t end, int columns) {
    if (!begun_) {
      begin_ = begin;
      begun_ = true;
    }
    end_ = end;
    width_ += columns;
  }

  void close() {
    lines_.push_back(begun_ ? piece_.substr(begin_, end_ - begin_) : piece_.substr(0, 0));
    begun_ = false;
    width_ = 0;
  }

 private:
  std::string_view piece_;
  std::vector<std::string_view>& lines_;
  bool begun_ = false;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  int width_ = 0;
};

// wrap_piece for a piece of printable ASCII, where every byte is one column: the same lines,
// by arithmetic on offsets.
void wrap_plain_piece(std::string_view piece, std::size_t width,
                      std::vector<std::string_view>& lines) {
  std::size_t begin = 0;  // of the current line
  std::size_t used = 0;   // its width; 0 means empty
  std::size_t pos = 0;
  for (;;) {
    const std::size_t space = piece.find(' ', pos);
    const std::size_t end = space == std::string_view::npos ? piece.size() : space;
    std::size_t word = pos;
    if (used > 0 && used + 1 + (end - pos) > width) {
      lines.push_back(piece.substr(begin, used));
      used = 0;
    } else if (used > 0) {
      ++used;  // the space before the word
    }
    while (word < end) {
      if (used == width) {
        lines.push_back(piece.substr(begin, used));
        used = 0;
      }
      if (used == 0) begin = word;
      const std::size_t take = std::min(end - word, width - used);
      used += take;
      word += take;
    }
    if (space == std::string_view::npos) break;
    pos = space + 1;
  }
  lines.push_back(used > 0 ? piece.substr(begin, used) : piece.substr(0, 0));
}

void wrap_piece(std::string_view piece, int width, std::vector<std::string_view>& lines) {
  if (term::is_plain_ascii(piece)) {
    wrap_plain_piece(piece, static_cast<std::size_t>(width), lines);
    return;
  }
  LineBuilder line(piece, lines);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t space = piece.find(' ', pos);
    const std::size_t end = space == std::string_view::npos ? piece.size() : space;
    const std::string_view word = piece.substr(pos, end - pos);
    const int word_width = static_cast<int>(term::text_width(word));
    if (line.width() > 0 && line.width() + 1 + word_width > width) {
      line.close();
    } else if (line.width() > 0) {
      line.add(pos - 1, pos, 1);  // the space before the word
    }
    term::ClusterWalk walk(word);
    std::size_t at = 0;
    for (term::Cluster c; walk.next(c); at = walk.offset()) {
      if (line.width() + c.width > width) line.close();
      line.add(pos + at, pos + walk.offset(), c.width);
    }
    if (space == std::string_view::npos) break;
    pos = space + 1;
  }
  line.close();
}

}  // namespace

void wrap_text(std::string_view text, int width, std::vector<std::string_view>& lines) {
  assert(width >= 2);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t newline = text.find('\n', pos);
    if (newline == std::string_view::npos) {
      wrap_piece(text.substr(pos), width, lines);
      return;
    }
    wrap_piece(text.substr(pos, newline - pos), width, lines);
    pos = newline + 1;
  }
}

}  // namespace vq::tui
