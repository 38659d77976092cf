/*
 * Checks that one member list drives both writing and reading. Swatch's members template is walked
 * by write_record and by read_record, and Shade declares its words so that it travels as a word.
 * Palette holds a variant of Ping, an empty struct with no member list of its own, and Swatch;
 * write_tagged writes it, and read_palette reads it back through read_tagged and read_variant.
 */
#include "core/json/record.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/parse.h"

namespace vq::json {
namespace {

enum class Shade : std::uint8_t { kLight, kDark };
constexpr std::array<std::string_view, 2> kShadeWords = {"light", "dark"};
// Declares Shade's words, light at index 0 and dark at 1, which lets the word-enum readers and
// writers handle Shade.
constexpr std::span<const std::string_view> enum_words(Shade) { return kShadeWords; }

struct Swatch {
  std::string name;
  std::optional<std::string> note;
  std::vector<Shade> shades;
  std::uint16_t port = 47821;
  bool operator==(const Swatch&) const = default;
};

// The order name, note, shades, port fixes both the written key order and the four elements of the
// array form.
template <class Fields>
void members(Fields& f, Swatch& s) {
  f.required("name", s.name)
      .optional("note", s.note)
      .required("shades", s.shades)
      .defaulted("port", s.port);
}

// Lists no members: an empty struct needs no member list of its own.
struct Ping {
  bool operator==(const Ping&) const = default;
};

struct Palette {
  using Variant = std::variant<Ping, Swatch>;
  Variant value;
  bool operator==(const Palette&) const = default;
};
constexpr std::array<std::string_view, 2> kPaletteTags = {"ping", "swatch"};

// Tags may also be integers because the index is accepted; any variant other than 0 is read as a
// Swatch, since only two tags exist.
Result<Palette> read_palette(std::string_view text) {
  VQ_ASSIGN_OR_RETURN(Value v, parse(text));
  VQ_ASSIGN_OR_RETURN(Tagged body, read_tagged(v, "type", kPaletteTags, TagIndex::kAccepted, "x"));
  if (body.variant == 0) return read_variant<Palette, Ping>(body, "struct variant Palette::Ping");
  return read_variant<Palette, Swatch>(body, "struct Swatch");
}

// {"dark":{}} shows the one-key object form, while "Light" fails because words are compared byte
// for byte.
TEST(WordEnum, TravelsAsItsWord) {
  EXPECT_EQ(word_of(Shade::kDark), "dark");
  EXPECT_EQ(to_text(std::vector<Shade>{Shade::kDark, Shade::kLight}), R"(["dark","light"])");
  EXPECT_EQ(*enum_from_word<Shade>("light"), Shade::kLight);
  EXPECT_EQ(enum_from_word<Shade>("Light").status().to_string(),
            "unknown variant `Light`, expected `light` or `dark`");
  Result<Value> v = parse(R"({"dark":{}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*read_as<Shade>(*v), Shade::kDark);
}

// The writer emits the absent note as null and escapes the quote inside the name.
TEST(Record, OneMemberListReadsAndWrites) {
  const Swatch swatch{"a\"b", std::nullopt, {Shade::kDark}, 7};
  const std::string text = R"({"name":"a\"b","note":null,"shades":["dark"],"port":7})";
  std::string out;
  Writer w(out);
  write_record(w, swatch);
  EXPECT_EQ(out, text);
  Result<Value> v = parse(text);
  ASSERT_TRUE(v.ok());
  Swatch back;
  ASSERT_TRUE(read_record(*v, "struct Swatch", back).ok());
  EXPECT_EQ(back, swatch);

  // Defaulted members keep the record's own initialisers; a failed read leaves `out` alone.
  v = parse(R"(["n",null,[]])");
  // This three-element array leaves off port, which keeps Swatch's initialiser of 47821.
  ASSERT_TRUE(read_record(*v, "struct Swatch", back).ok());
  EXPECT_EQ(back, (Swatch{"n", std::nullopt, {}, 47821}));
  v = parse(R"({"name":"x","shades":["dim"]})");
  EXPECT_EQ(read_record(*v, "struct Swatch", back).to_string(),
            "unknown variant `dim`, expected `light` or `dark`");
  // name is still "n" because read_record reads into a local record and moves it out only on
  // success.
  EXPECT_EQ(back.name, "n");
}

TEST(Record, TaggedRecordsWriteTheirTagFirst) {
  std::string out;
  Writer w(out);
  write_tagged(w, "type", kPaletteTags, Palette::Variant{Swatch{"s", "n", {}, 1}});
  EXPECT_EQ(out, R"({"type":"swatch","name":"s","note":"n","shades":[],"port":1})");
  Result<Palette> back = read_palette(out);
  ASSERT_TRUE(back.ok()) << back.status().to_string();
  EXPECT_EQ(*back, (Palette{Swatch{"s", "n", {}, 1}}));

  out.clear();
  Writer w2(out);
  write_tagged(w2, "type", kPaletteTags, Palette::Variant{Ping{}});
  EXPECT_EQ(out, R"({"type":"ping"})");
  // Index 0 selects ping, and since Ping lists no members the "extra" key is simply skipped.
  EXPECT_EQ(*read_palette(R"({"type":0,"extra":1})"), Palette{Ping{}});
  // One element follows the tag, but Ping takes none.
  EXPECT_EQ(read_palette(R"([0,1])").status().to_string(),
            "invalid length 1, expected 0 elements in sequence");
  // Only one element follows the tag, too few for Swatch's four members.
  EXPECT_EQ(read_palette(R"(["swatch","s"])").status().to_string(),
            "invalid length 1, expected struct Swatch with 4 elements");
}

}  // namespace
}  // namespace vq::json
