/*
 * Decodes terminal input with a state machine that reads one byte at a time. feed passes every
 * byte to step, which dispatches on state_: plain bytes go to ground, UTF-8 characters and CSI or
 * SS3 sequences collect in pending_, and a finished CSI goes to csi_final. A bracketed paste
 * switches the state to kPaste, where paste_byte stores the text and watches for the end mark. The
 * paste is emitted only by idle, through end_paste, which also re-feeds any bytes typed after the
 * last mark. pending reports which states are unfinished, so the caller knows when to call idle.
 */
#include "cli/term/input_decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/platform/utf8.h"

namespace vq::term {
namespace {

constexpr std::string_view kPasteEnd = "\x1b[201~";

Key key(KeyCode code, Modifiers mods = {}) { return Key{.code = code, .mods = mods}; }
Key character(char32_t c, Modifiers mods = {}) {
  return Key{.code = KeyCode::kChar, .ch = c, .mods = mods};
}
Key function_key(int n, Modifiers mods) {
  return Key{.code = KeyCode::kFunction, .function = n, .mods = mods};
}

// The code point of one well-formed UTF-8 character.
char32_t code_point(std::string_view bytes) {
  auto b0 = static_cast<unsigned char>(bytes[0]);
  // The caller must pass a well-formed character of 2 to 4 bytes. The lead byte gives 5, 4 or 3
  // bits and each continuation byte 6 more, so a 3-byte character yields 4 + 6 + 6 = 16 bits.
  char32_t c = bytes.size() == 2 ? (b0 & 0x1F) : bytes.size() == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  return c;
}

// The numeric parameters of a control sequence, "1;5" -> {1, 5}; a sub-parameter after ":"
// is skipped. At most the first two count.
struct Params {
  // Holds the first two parameters; any that are absent stay 0.
  std::array<int, 2> value{0, 0};
  // Counts the fields up to the last one holding a digit: 0 when there are no parameters, and 2
  // for ";5".
  int count = 0;
};

Params parse_params(std::string_view text) {
  Params p;
  int field = 0;
  bool skipping = false;
  for (char ch : text) {
    if (ch == ';') {
      ++field;
      skipping = false;
    } else if (ch == ':') {
      skipping = true;
    } else if (ch >= '0' && ch <= '9' && !skipping && field < 2) {
      int& v = p.value[static_cast<std::size_t>(field)];
      // Growth stops once a value reaches 100000, so a long run of digits cannot overflow an int.
      if (v < 100000) v = v * 10 + (ch - '0');
      p.count = field + 1;
    }
  }
  return p;
}

// xterm's modifier parameter: 1 plus a bit set of Shift 1, Alt 2, Control 4.
Modifiers modifiers_of(int parameter) {
  // A parameter of 0 or 1 means no modifiers. A parameter of 5 leaves bits 4, which is Control.
  const int bits = parameter > 1 ? parameter - 1 : 0;
  return Modifiers{.shift = (bits & 1) != 0, .alt = (bits & 2) != 0, .control = (bits & 4) != 0};
}

// The key of "CSI n ~".
std::optional<Key> tilde_key(int n, Modifiers mods) {
  switch (n) {
    case 1:
    case 7:
      return key(KeyCode::kHome, mods);
    case 2:
      return key(KeyCode::kInsert, mods);
    case 3:
      return key(KeyCode::kDelete, mods);
    case 4:
    case 8:
      return key(KeyCode::kEnd, mods);
    case 5:
      return key(KeyCode::kPageUp, mods);
    case 6:
      return key(KeyCode::kPageDown, mods);
    default:
      break;
  }
  // Numbers 16 and 22 give no key here, so CSI 15~ is F5 and CSI 17~ is F6.
  if (n >= 11 && n <= 15) return function_key(n - 10, mods);  // F1-F5
  if (n >= 17 && n <= 21) return function_key(n - 11, mods);  // F6-F10
  if (n == 23 || n == 24) return function_key(n - 12, mods);  // F11, F12
  return std::nullopt;
}

// The key of a final byte shared by CSI and SS3 forms: arrows, Home, End, F1-F4.
std::optional<Key> letter_key(unsigned char final_byte, Modifiers mods) {
  switch (final_byte) {
    case 'A':
      return key(KeyCode::kUp, mods);
    case 'B':
      return key(KeyCode::kDown, mods);
    case 'C':
      return key(KeyCode::kRight, mods);
    case 'D':
      return key(KeyCode::kLeft, mods);
    case 'H':
      return key(KeyCode::kHome, mods);
    case 'F':
      return key(KeyCode::kEnd, mods);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      // P to S are F1 to F4.
      return function_key(final_byte - 'P' + 1, mods);
    default:
      return std::nullopt;
  }
}

// The longest valid UTF-8 text at most `limit` bytes long that begins `text`.
std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The loop backs off from the limit over continuation bytes, so the cut falls before a lead byte
  // and never inside a character.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

void InputDecoder::feed(std::string_view bytes, std::vector<Event>& out) {
  for (char ch : bytes) step(static_cast<unsigned char>(ch), out);
}

void InputDecoder::step(unsigned char b, std::vector<Event>& out) {
  switch (state_) {
    case State::kGround:
      ground(b, false, out);
      return;
    case State::kEscape:
      if (b == '[') {
        state_ = State::kCsi;
        pending_.clear();
      } else if (b == 'O') {
        state_ = State::kSs3;
      } else if (b == 0x1B) {
        out.emplace_back(key(KeyCode::kEscape));  // the first of two stands alone
      } else {
        // Any other byte after ESC is read as the same key with Alt.
        state_ = State::kGround;
        ground(b, true, out);
      }
      return;
    case State::kUtf8:
      // A byte that is not a continuation ends the character early and is then read again in the
      // ground state.
      if ((b & 0xC0) != 0x80) {
        state_ = State::kGround;  // an unfinished character is dropped
        step(b, out);
        return;
      }
      pending_ += static_cast<char>(b);
      if (pending_.size() == utf8_need_) {
        state_ = State::kGround;
        // A character that fails the UTF-8 check is dropped without an event.
        if (platform::is_valid_utf8(pending_)) {
          out.emplace_back(character(code_point(pending_), Modifiers{.alt = alt_}));
        }
      }
      return;
    case State::kCsi:
      // Bytes 0x40 to 0x7E end a CSI; the bytes before it are kept in pending_.
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
        csi_final(b, out);
      } else if (b < 0x20 || b >= 0x80) {
        state_ = State::kGround;  // a broken sequence is dropped; the byte stands alone
        step(b, out);
      } else if (pending_.size() >= kMaxSequenceBytes) {
        state_ = State::kSkipSequence;
      } else {
        pending_ += static_cast<char>(b);
      }
      return;
    case State::kSs3:
      // SS3 takes exactly one byte; a byte that is not a final byte is read again in the ground
      // state.
      state_ = State::kGround;
      if (b >= 0x40 && b <= 0x7E) {
        if (b == 'M') {
          out.emplace_back(key(KeyCode::kEnter));  // the keypad's Enter
        } else if (std::optional<Key> k = letter_key(b, {})) {
          out.emplace_back(*k);
        }
      } else {
        step(b, out);
      }
      return;
    case State::kSkipSequence:
      if (b >= 0x40 && b <= 0x7E) {
        state_ = State::kGround;
      } else if (b < 0x20 || b >= 0x80) {
        state_ = State::kGround;
        step(b, out);
      }
      return;
    case State::kPaste:
      // Every byte of a paste goes to paste_byte, escape bytes included; only idle ends the paste.
      paste_byte(b);
      return;
  }
}

void InputDecoder::ground(unsigned char b, bool alt, std::vector<Event>& out) {
  const Modifiers mods{.alt = alt};
  switch (b) {
    case 0x1B:
      state_ = State::kEscape;
      return;
    case 0x0D:
      out.emplace_back(key(KeyCode::kEnter, mods));
      return;
    case 0x09:
      out.emplace_back(key(KeyCode::kTab, mods));
      return;
    case 0x7F:
    case 0x08:
      out.emplace_back(key(KeyCode::kBackspace, mods));
      return;
    case 0x00:
      out.emplace_back(key(KeyCode::kNull, mods));
      return;
    default:
      break;
  }
  // The remaining C0 bytes map in order: 0x01 is Control+a and 0x1A is Control+z, while 0x1C to
  // 0x1F give Control+4 to Control+7.
  if (b <= 0x1A) {
    out.emplace_back(character(U'a' + (b - 1), Modifiers{.alt = alt, .control = true}));
  } else if (b <= 0x1F) {
    out.emplace_back(character(U'4' + (b - 0x1C), Modifiers{.alt = alt, .control = true}));
  } else if (b < 0x80) {
    out.emplace_back(character(b, mods));
  } else {
    std::size_t length = 0;
    if (b >= 0xC2 && b <= 0xDF) length = 2;
    if (b >= 0xE0 && b <= 0xEF) length = 3;
    if (b >= 0xF0 && b <= 0xF4) length = 4;
    // Only 0xC2 to 0xF4 can start a character; other high bytes, stray continuation bytes among
    // them, are dropped.
    if (length == 0) return;  // not the start of a character
    pending_.assign(1, static_cast<char>(b));
    utf8_need_ = length;
    // Alt is kept until the character's last byte arrives.
    alt_ = alt;
    state_ = State::kUtf8;
  }
}

void InputDecoder::csi_final(unsigned char final_byte, std::vector<Event>& out) {
  // A first byte from '<' to '?' marks a private form.
  if (!pending_.empty() && pending_[0] >= '<' && pending_[0] <= '?') {
    // Private forms: an SGR mouse report, or replies to queries, which are dropped.
    if (pending_[0] == '<' && (final_byte == 'M' || final_byte == 'm')) out.emplace_back(Mouse{});
    return;
  }
  const Params p = parse_params(pending_);
  // The second parameter holds the modifiers. CSI 1;5A parses to {1, 5}, which gives Control, so
  // the key is Ctrl+Up.
  const Modifiers mods = modifiers_of(p.value[1]);
  std::optional<Key> k;
  switch (final_byte) {
    case '~':
      // CSI 200~ opens a paste, and all of its buffers start empty.
      if (p.value[0] == 200) {
        state_ = State::kPaste;
        paste_.clear();
        paste_tail_.clear();
        paste_window_.clear();
        paste_end_seen_ = false;
        return;
      }
      k = tilde_key(p.value[0], mods);
      break;
    case 'Z':
      // Shift is set whatever the parameters say.
      k = key(KeyCode::kBackTab, Modifiers{.shift = true});
      break;
    case 'I':
      if (p.count == 0) out.emplace_back(FocusGained{});
      return;
    case 'O':
      if (p.count == 0) out.emplace_back(FocusLost{});
      return;
    default:
      k = letter_key(final_byte, mods);
      break;
  }
  if (k) out.emplace_back(*k);
}

void InputDecoder::paste_byte(unsigned char b) {
  paste_window_ += static_cast<char>(b);
  // The window keeps the last six bytes, the length of the end mark.
  if (paste_window_.size() > kPasteEnd.size()) paste_window_.erase(0, 1);
  // Room for one end mark beyond the limit, so a mark is never half kept.
  if (paste_.size() + paste_tail_.size() < kMaxPasteBytes + kPasteEnd.size()) {
    paste_tail_ += static_cast<char>(b);
  }
  if (paste_window_ != kPasteEnd) return;
  // The mark is stripped only when the tail holds it; a tail capped at the size limit may not.
  if (paste_tail_.ends_with(kPasteEnd)) paste_tail_.resize(paste_tail_.size() - kPasteEnd.size());
  // The mark before this one was part of the text.
  if (paste_end_seen_) paste_ += kPasteEnd;
  // With the text a, ESC[201~, b, ESC[201~, the first mark sets paste_ to a. The second mark adds
  // the first one back and then b, giving a, ESC[201~, b.
  paste_ += paste_tail_;
  // The cap is the same bound as above; end_paste later cuts the text to kMaxPasteBytes.
  paste_.resize(std::min(paste_.size(), kMaxPasteBytes + kPasteEnd.size()));
  paste_tail_.clear();
  paste_end_seen_ = true;
}

void InputDecoder::end_paste(std::vector<Event>& out) {
  // utf8_prefix keeps whole characters at the limit before the text goes through
  // platform::utf8_lossy.
  out.emplace_back(Paste{platform::utf8_lossy(utf8_prefix(paste_, kMaxPasteBytes))});
  // The tail is moved out before the buffers are cleared; these bytes came after the last end mark
  // and are decoded as typed keys.
  std::string typed = std::move(paste_tail_);
  paste_.clear();
  paste_tail_.clear();
  paste_window_.clear();
  paste_end_seen_ = false;
  state_ = State::kGround;
  feed(typed, out);
}

InputDecoder::Pending InputDecoder::pending() const {
  switch (state_) {
    case State::kGround:
      return Pending::kNone;
    case State::kPaste:
      // A paste with no end mark yet needs no wait and keeps reading.
      return paste_end_seen_ ? Pending::kPasteEnd : Pending::kNone;
    default:
      // Every other state is a key, sequence or character still in progress.
      return Pending::kEscape;
  }
}

void InputDecoder::idle(std::vector<Event>& out) {
  const State state = state_;
  // The state is reset first, and kPaste is put back below when the paste is still arriving.
  state_ = State::kGround;
  switch (state) {
    case State::kEscape:
      out.emplace_back(key(KeyCode::kEscape));
      return;
    case State::kCsi:
      // A bare ESC [ is the key Alt+[; once bytes have followed the [, the sequence is dropped.
      if (pending_.empty()) out.emplace_back(character('[', Modifiers{.alt = true}));
      return;
    case State::kSs3:
      out.emplace_back(character('O', Modifiers{.alt = true}));
      return;
    case State::kPaste:
      if (paste_end_seen_) {
        end_paste(out);
      } else {
        state_ = State::kPaste;  // still arriving
      }
      return;
    // Unfinished characters and skipped sequences are dropped.
    default:
      return;
  }
}

}  // namespace vq::term
