// Test helpers over cell buffers and writer output: rows as text and as style codes, and
// ScreenModel, a small terminal that understands exactly the sequences the frame writer and
// the terminal's take-over and give-back emit, and fails the test on any other control byte.
// For tests only.
#ifndef VQ_CLI_TERM_TEST_SCREEN_H_
#define VQ_CLI_TERM_TEST_SCREEN_H_

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/term/cell_buffer.h"
#include "cli/term/text_width.h"

namespace vq::term::testing {

// Row `y` as the text of its cells, right halves of wide clusters left out.
inline std::string row_text(const CellBuffer& b, int y) {
  std::string out;
  for (int x = 0; x < b.width(); ++x) out += b.at(x, y).text;
  return out;
}

// Every row of `b`, top to bottom.
inline std::vector<std::string> rows(const CellBuffer& b) {
  std::vector<std::string> out;
  for (int y = 0; y < b.height(); ++y) out.push_back(row_text(b, y));
  return out;
}

// Row `y` as one character per column: the key of `legend` whose style the cell has, or '?'
// for a style the legend lacks.
inline std::string style_row(const CellBuffer& b, int y, const std::map<char, Style>& legend) {
  std::string out;
  for (int x = 0; x < b.width(); ++x) {
    char code = '?';
    for (const auto& [key, style] : legend) {
      if (style == b.at(x, y).style) code = key;
    }
    out += code;
  }
  return out;
}

// The columns row `y` of `b` takes when written: every row of a buffer must be exactly as wide
// as the buffer.
inline int row_columns(const CellBuffer& b, int y) {
  int columns = 0;
  for (int x = 0; x < b.width(); ++x) {
    const std::string& t = b.at(x, y).text;
    if (!t.empty()) columns += static_cast<int>(text_width(t));
  }
  return columns;
}

class ScreenModel {
 public:
  ScreenModel(int width, int height) : screen_(width, height) {}

  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i]);
      if (b == 0x1B) {
        i = sequence(bytes, i);
        continue;
      }
      std::size_t end = i;
      while (end < bytes.size() && bytes[end] != '\x1b') ++end;
      text(bytes.substr(i, end - i));
      i = end;
    }
  }

  const CellBuffer& screen() const { return screen_; }
  Position cursor() const { return cursor_; }
  bool cursor_visible() const { return modes_.count(25) != 0; }
  const std::set<int>& modes() const { return modes_; }

 private:
  std::size_t sequence(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ADD_FAILURE() << "an escape that is no control sequence at " << i;
      return bytes.size();
    }
    std::size_t j = i + 2;
    std::string params;
    while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x40) params += bytes[j++];
    if (j >= bytes.size()) {
      ADD_FAILURE() << "an unfinished control sequence";
      return bytes.size();
    }
    const char final_byte = bytes[j];
    std::vector<int> numbers;
    bool is_private = !params.empty() && params[0] == '?';
    std::string_view digits = is_private ? std::string_view(params).substr(1) : params;
    int n = 0;
    bool any = false;
    for (char c : digits) {
      if (c == ';') {
        numbers.push_back(any ? n : 0);
        n = 0;
        any = false;
      } else if (c >= '0' && c <= '9') {
        n = n * 10 + (c - '0');
        any = true;
      } else {
        ADD_FAILURE() << "an unexpected parameter byte " << c;
      }
    }
    numbers.push_back(any ? n : 0);
    if (is_private && (final_byte == 'h' || final_byte == 'l')) {
      if (final_byte == 'h') {
        modes_.insert(numbers[0]);
      } else {
        modes_.erase(numbers[0]);
      }
    } else if (final_byte == 'H' && numbers.size() == 2) {
      cursor_ = {numbers[1] - 1, numbers[0] - 1};
    } else if (final_byte == 'J' && numbers[0] == 2) {
      screen_ = CellBuffer(screen_.width(), screen_.height());
    } else if (final_byte == 'm') {
      style_ = {};
      for (int code : numbers) {
        if (code == 1) style_.bold = true;
        if (code == 2) style_.dim = true;
        if (code == 7) style_.reversed = true;
        if (code >= 31 && code <= 37) style_.fg = static_cast<Color>(code - 30);
        if (code == 90) style_.fg = Color::kDarkGrey;
      }
    } else {
      ADD_FAILURE() << "an unexpected control sequence ending in " << final_byte;
    }
    return j + 1;
  }

  void text(std::string_view bytes) {
    if (safe_text(bytes) != bytes) ADD_FAILURE() << "a control or ill-formed byte in text";
    ClusterWalk walk(bytes);
    for (Cluster c; walk.next(c);) {
      if (c.width == 0) continue;
      screen_.put_text(cursor_.x, cursor_.y, c.text, style_, screen_.width());
      // No autowrap: the cursor stays on the last column.
      cursor_.x = std::min(cursor_.x + c.width, screen_.width() - 1);
    }
  }

  CellBuffer screen_;
  Position cursor_;
  Style style_;
  std::set<int> modes_{7, 25};  // a terminal starts with autowrap and a visible cursor
};

// Whether `model` shows exactly `want`: every cell's text and style.
inline ::testing::AssertionResult shows(const ScreenModel& model, const CellBuffer& want) {
  const CellBuffer& got = model.screen();
  for (int y = 0; y < want.height(); ++y) {
    for (int x = 0; x < want.width(); ++x) {
      if (!(got.at(x, y) == want.at(x, y))) {
        return ::testing::AssertionFailure()
               << "cell " << x << "," << y << ": shows \"" << got.at(x, y).text << "\", wanted \""
               << want.at(x, y).text << "\"\nrow shown:  " << row_text(got, y)
               << "\nrow wanted: " << row_text(want, y);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vq::term::testing

#endif  // VQ_CLI_TERM_TEST_SCREEN_H_
