// Terminal events: what the terminal layer hands the interactive screen. A key (with its code,
// modifiers and kind), a paste (the pasted text), a resize, a mouse event, focus gained or
// lost. Plain values; any thread.
#ifndef VQ_CLI_TERM_EVENT_H_
#define VQ_CLI_TERM_EVENT_H_

#include <cstdint>
#include <string>
#include <variant>

namespace vq::term {

enum class KeyCode : std::uint8_t {
  kChar,  // Key::ch holds the character
  kEnter,
  kTab,
  kBackTab,  // Shift+Tab
  kBackspace,
  kDelete,
  kInsert,
  kEscape,
  kLeft,
  kRight,
  kUp,
  kDown,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kFunction,  // Key::function holds the number, F1 = 1
  kNull,      // the NUL byte (Ctrl+Space on most terminals)
};

struct Modifiers {
  bool shift = false;
  bool alt = false;
  bool control = false;

  bool operator==(const Modifiers&) const = default;
};

// Terminals without a keyboard protocol report presses only; the other kinds are part of the
// event so that the screen's rules can name them.
enum class KeyKind : std::uint8_t { kPress, kRepeat, kRelease };

struct Key {
  KeyCode code = KeyCode::kNull;
  char32_t ch = 0;   // for kChar: the character, lower case for Control letters
  int function = 0;  // for kFunction
  Modifiers mods{};
  KeyKind kind = KeyKind::kPress;

  bool operator==(const Key&) const = default;
};

// A bracketed paste: the text between the terminal's start and end marks, valid UTF-8.
struct Paste {
  std::string text;
  bool operator==(const Paste&) const = default;
};

struct Resize {
  bool operator==(const Resize&) const = default;
};
struct Mouse {
  bool operator==(const Mouse&) const = default;
};
struct FocusGained {
  bool operator==(const FocusGained&) const = default;
};
struct FocusLost {
  bool operator==(const FocusLost&) const = default;
};

using Event = std::variant<Key, Paste, Resize, Mouse, FocusGained, FocusLost>;

}  // namespace vq::term

#endif  // VQ_CLI_TERM_EVENT_H_
