/*
 * Writes JSON as a stream of calls. Every value or key first goes through before_item, which
 * either consumes a pending key or adds the comma and, in pretty layout, the line break and
 * indentation the current level owes. begin_* push a level marked empty and close_level pops it.
 * key sets after_key_ so its value follows with no separator.
 */
#include "core/json/writer.h"

#include <cassert>
#include <charconv>

namespace vq::json {

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Plain bytes are skipped. `run` marks where the uncopied stretch starts, so each stretch goes
    // out in one append when an escape or the end is reached.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

void Writer::before_item() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  // Depth is taken while the level is still on the stack, so a member of the top object gets two
  // blanks.
  if (layout_ == Layout::kPretty) newline_indent(levels_.size());
}

void Writer::begin_object() {
  before_item();
  out_ += '{';
  levels_.push_back(Level{});
}

void Writer::end_object() { close_level('}'); }

void Writer::close_level(char bracket) {
  assert(!levels_.empty() && !after_key_);
  bool empty = levels_.back().empty;
  levels_.pop_back();
  // Depth is measured after the pop, so the bracket lines up with its opener. An empty level gets
  // no line break, giving {} or [].
  if (layout_ == Layout::kPretty && !empty) newline_indent(levels_.size());
  out_ += bracket;
}

void Writer::begin_array() {
  before_item();
  out_ += '[';
  levels_.push_back(Level{});
}

void Writer::end_array() { close_level(']'); }

void Writer::key(std::string_view k) {
  assert(!levels_.empty() && !after_key_);
  before_item();
  append_string(out_, k);
  out_ += layout_ == Layout::kPretty ? ": " : ":";
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  before_item();
  append_string(out_, s);
}

void Writer::u64(std::uint64_t v) {
  before_item();
  char buf[24];
  // 24 bytes hold the 20 digits of the largest u64, or a sign and 19 digits, so to_chars cannot
  // run out of room here.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
}

void Writer::i64(std::int64_t v) {
  before_item();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, end);
}

void Writer::boolean(bool v) {
  before_item();
  out_ += v ? "true" : "false";
}

void Writer::null() {
  before_item();
  out_ += "null";
}

}  // namespace vq::json
