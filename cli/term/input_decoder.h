// InputDecoder: terminal input bytes in, terminal events out, one byte at a time.
//
// What it reads (xterm and the terminals that follow it):
//
//   printable UTF-8                          the character
//   CR, Tab, DEL or BS, NUL                  Enter, Tab, Backspace, the null key
//   other C0 bytes 0x01-0x1A, 0x1C-0x1F      Control with the letter a-z, or 4-7
//   ESC x                                    x with Alt (x a character or one of the above)
//   ESC alone, then nothing for a moment     Escape
//   CSI [params] final, SS3 final            arrows, Home, End, Insert, Delete, PageUp,
//                                            PageDown, Shift+Tab, F1-F12 with their
//                                            modifiers; CSI I and CSI O focus; SGR mouse
//   CSI 200~ ... CSI 201~                    a bracketed paste
//
// Anything else (replies to queries, unknown sequences, ill-formed UTF-8) is dropped. A
// sequence longer than kMaxSequenceBytes is dropped up to its final byte.
//
// A paste is data, never keys: its text may itself hold the end mark ESC[201~, so the paste
// ends only at the last end mark before the input falls quiet (a terminal writes a whole
// paste at once; a person types afterwards). Until then every byte, end marks included,
// belongs to the paste. Its text is kept to kMaxPasteBytes; the rest is read and dropped.
//
// The decoder cannot see time: when pending() is not kNone, the reader calls idle() once no
// byte has come for the wait that pending() names.
//
// Threads: one at a time.
#ifndef VQ_CLI_TERM_INPUT_DECODER_H_
#define VQ_CLI_TERM_INPUT_DECODER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/term/event.h"

namespace vq::term {

// The most text a paste keeps, in bytes: far more than a message (64 KiB) or a list of
// dropped files needs.
inline constexpr std::size_t kMaxPasteBytes = 256 * 1024;
// The longest control sequence read; real ones are a few bytes.
inline constexpr std::size_t kMaxSequenceBytes = 64;

class InputDecoder {
 public:
  enum class Pending {
    kNone,
    kEscape,    // an ESC or ESC [ that is a key of its own unless more follows at once
    kPasteEnd,  // a paste whose end mark came; it ends unless more follows at once
  };

  // Decodes `bytes`, appending the events they complete to `out`.
  void feed(std::string_view bytes, std::vector<Event>& out);

  // What a quiet input would complete; see idle().
  Pending pending() const;

  // No byte has come for a while: completes what pending() named (Escape, Alt+[ or Alt+O, the
  // paste with the bytes after its last end mark decoded as typed) and drops an unfinished
  // sequence or character.
  void idle(std::vector<Event>& out);

 private:
  enum class State { kGround, kUtf8, kEscape, kCsi, kSs3, kSkipSequence, kPaste };

  void step(unsigned char b, std::vector<Event>& out);
  void ground(unsigned char b, bool alt, std::vector<Event>& out);
  void csi_final(unsigned char final_byte, std::vector<Event>& out);
  void ss3_final(unsigned char final_byte, bool alt, std::vector<Event>& out);
  void paste_byte(unsigned char b);
  void end_paste(std::vector<Event>& out);

  State state_ = State::kGround;
  bool alt_ = false;     // an ESC came before the character being read
  std::string pending_;  // bytes of the UTF-8 character or sequence being read
  std::size_t utf8_need_ = 0;
  std::string paste_;         // the paste's text up to its last end mark
  std::string paste_tail_;    // what came after the last end mark (or the start)
  std::string paste_window_;  // the last bytes read, to spot the end mark
  bool paste_end_seen_ = false;
};

}  // namespace vq::term

#endif  // VQ_CLI_TERM_INPUT_DECODER_H_
