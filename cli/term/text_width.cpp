/*
 * Carries out the rules of text_width.h. decode checks UTF-8 one sequence at a time, and
 * ClusterWalk::next turns each position into one cluster: a fast path for plain ASCII, U+FFFD for
 * ill-formed or unsafe input, and otherwise code points joined while utf8proc finds no grapheme
 * break. safe_text and text_width are both loops over ClusterWalk, so what is measured matches
 * what is written.
 */
#include "cli/term/text_width.h"

#include <utf8proc.h>

#include "core/platform/control_chars.h"

namespace vq::term {
namespace {

constexpr char32_t kVs16 = 0xFE0F;

// One decoded step of UTF-8: a code point and its length, or, for an ill-formed sequence, the
// length of its maximal ill-formed subsequence and ok false.
struct Decoded {
  char32_t c = 0;
  std::size_t length = 1;
  bool ok = false;
};

// Requires i < s.size(). For lead bytes E0, ED, F0 and F4 the range of the second byte is
// narrowed. For example, "\xED\xA0\x80" fails at A0 with length 1, and A0 and 80 then each fail as
// lead bytes, giving three replacements.
Decoded decode(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF never start a sequence, so each one is a one-byte
    // ill-formed sequence.
    return {};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    // A cut-off or wrong continuation byte ends the sequence at the k bytes taken so far.
    // "\xE2\x82" at the end of the text gives length 2 and one replacement.
    if (i + k >= s.size()) return {0, k, false};
    const unsigned char b = byte(i + k);
    if (b < lo || b > hi) return {0, k, false};
    c = (c << 6) | (b & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return {c, k, true};
}

bool is_regional_indicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

bool is_unsafe(char32_t c) {
  return platform::is_control_or_bidi_format(c) || c == 0x200B || c == 0x2028 || c == 0x2029 ||
         c == 0xFEFF;
}

bool ClusterWalk::next(Cluster& out) {
  if (pos_ >= text_.size()) return false;
  const std::size_t start = pos_;
  // Printable ASCII followed by ASCII (or the end) is a cluster of its own: the common case,
  // without decoding or a call into utf8proc.
  const auto b = static_cast<unsigned char>(text_[start]);
  // The byte after must also be ASCII, because a combining mark after the letter would join its
  // cluster.
  if (b >= 0x20 && b < 0x7F &&
      (start + 1 >= text_.size() || static_cast<unsigned char>(text_[start + 1]) < 0x80)) {
    ++pos_;
    out = {text_.substr(start, 1), 1};
    return true;
  }
  const Decoded first = decode(text_, start);
  pos_ += first.length;
  if (!first.ok || is_unsafe(first.c)) {
    out = {kReplacement, 1};
    return true;
  }
  utf8proc_int32_t state = 0;
  char32_t previous = first.c;
  bool emoji_presentation = false;
  int regional_indicators = is_regional_indicator(first.c) ? 1 : 0;
  while (pos_ < text_.size()) {
    const Decoded d = decode(text_, pos_);
    // Stops before an unsafe or ill-formed code point, so the next call turns it into its own
    // replacement.
    if (!d.ok || is_unsafe(d.c)) break;
    if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                         static_cast<utf8proc_int32_t>(d.c), &state)) {
      break;
    }
    if (d.c == kVs16) emoji_presentation = true;
    if (is_regional_indicator(d.c)) ++regional_indicators;
    previous = d.c;
    pos_ += d.length;
  }
  // A VS16 that starts a cluster keeps width 0 even when another VS16 follows it. U+2764 has width
  // 1, and with VS16 after it the width is 2.
  int width = utf8proc_charwidth(static_cast<utf8proc_int32_t>(first.c));
  if ((emoji_presentation && first.c != kVs16) || regional_indicators >= 2) width = 2;
  out = {text_.substr(start, pos_ - start), width};
  return true;
}

std::string safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ClusterWalk walk(text);
  for (Cluster c; walk.next(c);) out += c.text;
  return out;
}

bool is_plain_ascii(std::string_view text) {
  bool plain = true;
  for (char c : text) plain &= c >= 0x20 && c <= 0x7E;  // no early exit: the loop vectorises
  return plain;
}

std::size_t text_width(std::string_view text) {
  if (is_plain_ascii(text)) return text.size();
  std::size_t width = 0;
  ClusterWalk walk(text);
  for (Cluster c; walk.next(c);) width += static_cast<std::size_t>(c.width);
  return width;
}

}  // namespace vq::term
