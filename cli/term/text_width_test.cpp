#include "cli/term/text_width.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::term {
namespace {

struct Piece {
  std::string text;
  int width;
  bool operator==(const Piece&) const = default;
};

std::vector<Piece> clusters(std::string_view text) {
  std::vector<Piece> out;
  ClusterWalk walk(text);
  for (Cluster c; walk.next(c);) out.push_back({std::string(c.text), c.width});
  return out;
}

void PrintTo(const Piece& p, std::ostream* os) { *os << '"' << p.text << "\"/" << p.width; }

const std::string kFffd(kReplacement);

TEST(ClusterWalk, SplitsIntoGraphemeClustersWithTheirWidths) {
  struct Case {
    std::string text;
    std::vector<Piece> want;
  };
  const Case cases[] = {
      {"ab", {{"a", 1}, {"b", 1}}},
      {"", {}},
      {"\xC3\xA9", {{"\xC3\xA9", 1}}},               // é precomposed
      {"e\xCC\x81x", {{"e\xCC\x81", 1}, {"x", 1}}},  // e + combining acute
      {"\xE4\xB8\x96\xE7\x95\x8C", {{"\xE4\xB8\x96", 2}, {"\xE7\x95\x8C", 2}}},  // 世界
      {"\xED\x95\x9C", {{"\xED\x95\x9C", 2}}},                                   // 한
      {"\xE2\x9D\xA4", {{"\xE2\x9D\xA4", 1}}},                          // ❤ in text style
      {"\xE2\x9D\xA4\xEF\xB8\x8F", {{"\xE2\x9D\xA4\xEF\xB8\x8F", 2}}},  // ❤ + VS16
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", {{"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2}}},  // flag
      {"\xF0\x9F\x87\xA9", {{"\xF0\x9F\x87\xA9", 1}}},  // a lone regional indicator
      // man ZWJ woman ZWJ girl: one family
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
       {{"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 2}}},
      {"\xF0\x9F\x93\x8C", {{"\xF0\x9F\x93\x8C", 2}}},  // 📌
      {"a\xE2\x80\x8B", {{"a", 1}, {kFffd, 1}}},        // zero width space
      {"\xEF\xB8\x8F", {{"\xEF\xB8\x8F", 0}}},          // VS16 with nothing before it
      {"\xCC\x81"
       "a",
       {{"\xCC\x81", 0}, {"a", 1}}},  // a mark with nothing before it
      {"\x1b[1m", {{kFffd, 1}, {"[", 1}, {"1", 1}, {"m", 1}}},
      {"a\r\nb\t", {{"a", 1}, {kFffd, 1}, {kFffd, 1}, {"b", 1}, {kFffd, 1}}},
      {"\xC2\x9B"
       "2J",
       {{kFffd, 1}, {"2", 1}, {"J", 1}}},  // one-byte CSI (C1)
      {"\x7f", {{kFffd, 1}}},
      {"\xE2\x80\xAE"
       "abc",
       {{kFffd, 1}, {"a", 1}, {"b", 1}, {"c", 1}}},  // right-to-left override
      {"\xE2\x81\xA6"
       "x\xE2\x81\xA9",
       {{kFffd, 1}, {"x", 1}, {kFffd, 1}}},                      // isolate and its end
      {"\xD7\xA9\xD7\x9C", {{"\xD7\xA9", 1}, {"\xD7\x9C", 1}}},  // Hebrew, drawn as stored
      {"\xFF\xFE", {{kFffd, 1}, {kFffd, 1}}},
      {"\xE2\x82", {{kFffd, 1}}},                              // one cut-off character
      {"\xED\xA0\x80", {{kFffd, 1}, {kFffd, 1}, {kFffd, 1}}},  // a surrogate is no character
      {"a\xCC\x81\xFF", {{"a\xCC\x81", 1}, {kFffd, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(clusters(c.text), c.want) << c.text;
}

TEST(ClusterWalk, OffsetIsWhereTheNextClusterBegins) {
  ClusterWalk walk("e\xCC\x81x");
  Cluster c;
  ASSERT_TRUE(walk.next(c));
  EXPECT_EQ(walk.offset(), 3u);
  ASSERT_TRUE(walk.next(c));
  EXPECT_EQ(walk.offset(), 4u);
  EXPECT_FALSE(walk.next(c));
}

TEST(TextWidth, SumsClusterWidths) {
  EXPECT_EQ(text_width(""), 0u);
  EXPECT_EQ(text_width("Kitchen phone"), 13u);
  EXPECT_EQ(text_width("\xE2\x97\x8F\xF0\x9F\x93\xB1"), 3u);  // ●📱
  EXPECT_EQ(text_width("\x1b]0;x\x07"), 6u);                  // controls are drawn as U+FFFD
}

TEST(SafeText, ReplacesOnlyWhatMustNotReachATerminal) {
  EXPECT_EQ(safe_text("caf\xC3\xA9 \xE2\x80\x8D\xF0\x9F\x93\x8C"),
            "caf\xC3\xA9 \xE2\x80\x8D\xF0\x9F\x93\x8C");
  EXPECT_EQ(safe_text("\xE2\x80\xAB"
                      "x"),
            kFffd + "x");  // right-to-left embedding
  EXPECT_EQ(safe_text("\x1b[2J"), kFffd + "[2J");
}

TEST(IsUnsafe, CoversControlsBidiFormattingAndInvisibleMarks) {
  for (char32_t c : {0x00u, 0x09u, 0x1Bu, 0x1Fu, 0x7Fu, 0x80u, 0x9Fu, 0x202Au, 0x202Eu, 0x2066u,
                     0x2069u, 0x061Cu, 0x200Bu, 0x200Eu, 0x200Fu, 0x2028u, 0x2029u, 0xFEFFu}) {
    EXPECT_TRUE(is_unsafe(c)) << std::hex << static_cast<unsigned>(c);
  }
  // The joiners that emoji sequences and scripts need, and the neighbours of each range.
  for (char32_t c : {0x20u, 0x7Eu, 0xA0u, 0x061Bu, 0x200Au, 0x200Cu, 0x200Du, 0x2027u, 0x202Fu,
                     0x206Au, 0xFE0Fu, 0xFEFEu}) {
    EXPECT_FALSE(is_unsafe(c)) << std::hex << static_cast<unsigned>(c);
  }
}

// Two device names that differ only by a mark nobody sees must not look alike.
TEST(SafeText, InvisibleMarksShowAsReplacements) {
  for (const char* mark : {"\xE2\x80\x8B", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xD8\x9C",
                           "\xE2\x80\xA8", "\xE2\x80\xA9", "\xEF\xBB\xBF"}) {
    const std::string name = std::string("An") + mark + "n";
    EXPECT_EQ(safe_text(name), "An" + kFffd + "n") << name;
    EXPECT_EQ(text_width(name), 4u) << name;
  }
}

}  // namespace
}  // namespace vq::term
