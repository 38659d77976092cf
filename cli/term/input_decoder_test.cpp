/*
 * Checks InputDecoder against byte streams. Most cases go through decode(): the bytes are fed one
 * at a time, idle() then finishes anything held, and the events that come out are compared with
 * the expected list. On a failure, the input and a readable dump from describe() are printed. The
 * other tests call feed(), idle() and pending() directly. They show that pending() reports what a
 * quiet input would complete, that a paste ends only at the last end mark before a quiet spell,
 * and that a paste cut at kMaxPasteBytes does not lose the input that follows it.
 */
#include "cli/term/input_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::term {
namespace {

// Fields not named keep Key's defaults, so ch('a') expects a key with no modifiers and the default
// function number.
Key k(KeyCode code, Modifiers mods = {}) { return Key{.code = code, .mods = mods}; }
Key ch(char32_t c, Modifiers mods = {}) {
  return Key{.code = KeyCode::kChar, .ch = c, .mods = mods};
}
Key fn(int n, Modifiers mods = {}) {
  return Key{.code = KeyCode::kFunction, .function = n, .mods = mods};
}
// Each set turns on one modifier flag and leaves the others at their defaults.
constexpr Modifiers kCtrl{.control = true};
constexpr Modifiers kAlt{.alt = true};
constexpr Modifiers kShift{.shift = true};

// Used only for failure messages. Key codes print as their numeric enum value, and any event that
// matches none of the checks falls through to "resize".
std::string describe(const Event& e) {
  if (const Key* key = std::get_if<Key>(&e)) {
    return "key " + std::to_string(static_cast<int>(key->code)) + " ch " +
           std::to_string(static_cast<unsigned>(key->ch)) + " f" + std::to_string(key->function) +
           (key->mods.shift ? " shift" : "") + (key->mods.alt ? " alt" : "") +
           (key->mods.control ? " ctrl" : "");
  }
  if (const Paste* p = std::get_if<Paste>(&e)) return "paste \"" + p->text + "\"";
  if (std::holds_alternative<FocusGained>(e)) return "focus gained";
  if (std::holds_alternative<FocusLost>(e)) return "focus lost";
  if (std::holds_alternative<Mouse>(e)) return "mouse";
  return "resize";
}

// Puts "; " after each event, so an empty list gives an empty string.
std::string describe(const std::vector<Event>& events) {
  std::string out;
  for (const Event& e : events) out += describe(e) + "; ";
  return out;
}

// Feeds `input` one byte at a time (as a slow terminal would deliver it), then lets the input
// fall quiet.
std::vector<Event> decode(std::string_view input) {
  // Each call makes a fresh decoder, so state left over from one case cannot reach the next.
  InputDecoder d;
  std::vector<Event> out;
  // Single bytes split every multi-byte character and sequence, so the decoder must hold partial
  // input between feeds.
  for (char c : input) d.feed(std::string_view(&c, 1), out);
  // Without this call, a trailing lone ESC or an open paste would stay pending. The "\x1b" case,
  // for example, would then yield no events.
  d.idle(out);
  return out;
}

TEST(InputDecoder, DecodesKeysByteByByte) {
  struct Case {
    std::string input;
    std::vector<Event> want;
  };
  // An ESC followed by a byte that finishes no sequence, as in the "\x1b[" and "\x1bO" cases,
  // comes out as that byte with Alt once idle() ends the wait.
  const Case cases[] = {
      {"a", {ch('a')}},
      {"A1 ~", {ch('A'), ch('1'), ch(' '), ch('~')}},
      {"\xC3\xA9\xE4\xB8\x96\xF0\x9F\x93\x8C", {ch(0xE9), ch(0x4E16), ch(0x1F4CC)}},
      {"\r", {k(KeyCode::kEnter)}},
      {"\t", {k(KeyCode::kTab)}},
      {"\x7f", {k(KeyCode::kBackspace)}},
      {"\x08", {k(KeyCode::kBackspace)}},
      {std::string(1, '\0'), {k(KeyCode::kNull)}},
      {"\x03\x04\x15\x1a\x0a",
       {ch('c', kCtrl), ch('d', kCtrl), ch('u', kCtrl), ch('z', kCtrl), ch('j', kCtrl)}},
      {"\x1c\x1f", {ch('4', kCtrl), ch('7', kCtrl)}},
      {"\x1b", {k(KeyCode::kEscape)}},
      {"\x1b\x1b", {k(KeyCode::kEscape), k(KeyCode::kEscape)}},
      {"\x1b"
       "x",
       {ch('x', kAlt)}},
      {"\x1b\xC3\xA9", {ch(0xE9, kAlt)}},
      {"\x1b\r", {k(KeyCode::kEnter, kAlt)}},
      {"\x1b[", {ch('[', kAlt)}},
      {"\x1bO", {ch('O', kAlt)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D",
       {k(KeyCode::kUp), k(KeyCode::kDown), k(KeyCode::kRight), k(KeyCode::kLeft)}},
      {"\x1bOA\x1bOH\x1bOF\x1bOP\x1bOM",
       {k(KeyCode::kUp), k(KeyCode::kHome), k(KeyCode::kEnd), fn(1), k(KeyCode::kEnter)}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {k(KeyCode::kHome), k(KeyCode::kEnd), k(KeyCode::kHome), k(KeyCode::kEnd), k(KeyCode::kHome),
        k(KeyCode::kEnd)}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
       {k(KeyCode::kInsert), k(KeyCode::kDelete), k(KeyCode::kPageUp), k(KeyCode::kPageDown)}},
      {"\x1b[Z", {k(KeyCode::kBackTab, kShift)}},
      {"\x1b[1;5C\x1b[1;2A\x1b[3;3~",
       {k(KeyCode::kRight, kCtrl), k(KeyCode::kUp, kShift), k(KeyCode::kDelete, kAlt)}},
      {"\x1b[11~\x1b[15~\x1b[17~\x1b[24~\x1b[1;2P", {fn(1), fn(5), fn(6), fn(12), fn(1, kShift)}},
      {"\x1b[I\x1b[O", {FocusGained{}, FocusLost{}}},
      {"\x1b[<0;10;5M\x1b[<0;10;5m", {Mouse{}, Mouse{}}},
      // Replies to queries and sequences nobody sends are dropped whole.
      {"\x1b[?1;2c"
       "a\x1b[99~b\x1b[1;2;3;4X"
       "c",
       {ch('a'), ch('b'), ch('c')}},
      // A broken sequence is dropped and the byte that broke it stands alone.
      {"\x1b[1\r", {k(KeyCode::kEnter)}},
      // Ill-formed UTF-8 is dropped; what follows is read.
      {"\xFF"
       "a\xC3"
       "b\xE4\xB8"
       "c\xED\xA0\x80"
       "d",
       {ch('a'), ch('b'), ch('c'), ch('d')}},
      // A stray paste end is no key.
      {"\x1b[201~x", {ch('x')}},
  };
  // decode() runs a second time only to build the failure message. Each run starts from a new
  // decoder, so both runs see the same events.
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.input), c.want)
        << "input: " << ::testing::PrintToString(c.input) << "\ngot: " << describe(decode(c.input));
  }
}

TEST(InputDecoder, AnOverlongSequenceIsDroppedToItsEnd) {
  std::string input = "\x1b[";
  // Three times the limit in parameter bytes. Everything through the closing '~' must be dropped
  // and only the 'x' after it read, so the tail of an overflowing sequence must not leak out as
  // keys.
  input.append(kMaxSequenceBytes * 3, '1');
  input += "~x";
  EXPECT_EQ(decode(input), std::vector<Event>{ch('x')});
}

TEST(InputDecoder, SaysWhatAQuietInputWouldComplete) {
  InputDecoder d;
  std::vector<Event> out;
  // InputReader picks its poll timeout from this value: kEscape and kPasteEnd get the tuned waits,
  // and kNone means waiting would complete nothing.
  EXPECT_EQ(d.pending(), InputDecoder::Pending::kNone);
  d.feed("\x1b", out);
  EXPECT_EQ(d.pending(), InputDecoder::Pending::kEscape);
  d.feed("[1;5", out);
  EXPECT_EQ(d.pending(), InputDecoder::Pending::kEscape);
  d.feed("A", out);
  EXPECT_EQ(d.pending(), InputDecoder::Pending::kNone);
  // The paste is open with no end mark yet, so pending() stays kNone and the reader waits without
  // a timeout.
  d.feed("\x1b[200~abc", out);
  EXPECT_EQ(d.pending(), InputDecoder::Pending::kNone) << "a paste waits for its end mark";
  d.feed("\x1b[201~", out);
  EXPECT_EQ(d.pending(), InputDecoder::Pending::kPasteEnd);
  // feed() has already emitted the finished Ctrl+Up, but the paste is held back until idle()
  // confirms the input is quiet.
  EXPECT_EQ(out, std::vector<Event>{k(KeyCode::kUp, kCtrl)});
  d.idle(out);
  EXPECT_EQ(out, (std::vector<Event>{k(KeyCode::kUp, kCtrl), Paste{"abc"}}));
}

TEST(InputDecoder, APasteIsTextWhateverItHolds) {
  struct Case {
    std::string input;
    std::vector<Event> want;
  };
  // Paste text is kept byte for byte, including CR LF, so the receiver gets the line endings the
  // terminal sent.
  const Case cases[] = {
      {"\x1b[200~hello\r\nworld\x1b[201~", {Paste{"hello\r\nworld"}}},
      {"\x1b[200~\x1b[201~", {Paste{""}}},
      // Keys, escapes and controls inside a paste stay text.
      {"\x1b[200~/quit\r\x1b[A\x03\x1b\x1b[201~", {Paste{"/quit\r\x1b[A\x03\x1b"}}},
      // An end mark inside the text does not end the paste: the last one before the input
      // falls quiet does, and what came after that one is typed.
      {"\x1b[200~a\x1b[201~/quit\r\x1b[201~", {Paste{"a\x1b[201~/quit\r"}}},
      {"\x1b[200~a\x1b[201~b\x1b[201~\x1b[201~", {Paste{"a\x1b[201~b\x1b[201~"}}},
      {"\x1b[200~x\x1b[201~yz", {Paste{"x"}, ch('y'), ch('z')}},
      // Ill-formed UTF-8 in a paste becomes U+FFFD.
      {"\x1b[200~a\xFF"
       "b\x1b[201~",
       {Paste{"a\xEF\xBF\xBD"
              "b"}}},
      {"ab\x1b[200~c\x1b[201~", {ch('a'), ch('b'), Paste{"c"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.input), c.want)
        << "input: " << ::testing::PrintToString(c.input) << "\ngot: " << describe(decode(c.input));
  }
}

TEST(InputDecoder, APasteEndsOnlyOnceTheInputIsQuiet) {
  InputDecoder d;
  std::vector<Event> out;
  // These three feeds, with no idle() between them, model bytes arriving back to back. So the
  // first end mark is not final, and nothing is emitted yet.
  d.feed("\x1b[200~rm -rf x\x1b[201~", out);
  d.feed("\r", out);  // more came at once: the mark was part of the text
  d.feed("\x1b[201~", out);
  EXPECT_TRUE(out.empty());
  d.idle(out);
  EXPECT_EQ(out, std::vector<Event>{Paste{"rm -rf x\x1b[201~\r"}});
  out.clear();
  d.idle(out);  // a quiet input before any end mark keeps the paste open
  d.feed("\x1b[200~slow", out);
  // No end mark has arrived before this idle(), so "slow" stays in the paste and is joined with "
  // paste" below.
  d.idle(out);
  d.feed(" paste\x1b[201~", out);
  d.idle(out);
  EXPECT_EQ(out, std::vector<Event>{Paste{"slow paste"}});
}

TEST(InputDecoder, APasteKeepsAtMostTheLimitAndReadsTheRest) {
  InputDecoder d;
  std::vector<Event> out;
  d.feed("\x1b[200~", out);
  const std::string chunk(4096, 'x');
  // Sends twice the limit in 4096-byte chunks and stops once the running count reaches it.
  for (std::size_t sent = 0; sent < kMaxPasteBytes * 2; sent += chunk.size()) d.feed(chunk, out);
  d.feed("\xC3\xA9\x1b[201~", out);
  d.idle(out);
  d.feed("k", out);
  // Exactly two events are expected. The first is the paste, cut to kMaxPasteBytes of 'x' with
  // everything past the limit dropped. The second is 'k', read normally, which shows the decoder
  // left paste mode at the end mark despite the overflow.
  ASSERT_EQ(out.size(), 2u);
  const Paste* paste = std::get_if<Paste>(&out[0]);
  ASSERT_NE(paste, nullptr);
  EXPECT_EQ(paste->text, std::string(kMaxPasteBytes, 'x'));
  EXPECT_EQ(out[1], Event{ch('k')});
}

TEST(InputDecoder, APasteCutInsideACharacterDropsThatCharacter) {
  InputDecoder d;
  std::vector<Event> out;
  d.feed("\x1b[200~", out);
  // Being one byte short of the limit leaves no room for the two-byte character fed next. It must
  // be dropped whole, not half kept, so the paste ends at kMaxPasteBytes - 1 bytes.
  d.feed(std::string(kMaxPasteBytes - 1, 'x'), out);
  d.feed("\xC3\xA9\x1b[201~", out);
  d.idle(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<Paste>(out[0]).text, std::string(kMaxPasteBytes - 1, 'x'));
}

}  // namespace
}  // namespace vq::term
