/*
 * Checks each record-reading rule against parsed JSON text. read_sample parses a text and reads it
 * as a Sample, whose members cover a string, an optional string, an enumerated Color, a list of
 * Point records, a signed integer and a defaulted port. The resulting status text is then compared
 * with the expected error, or only its success is checked. A second group runs read_tagged over a
 * three-word tag list: it checks where the tag may stand, whether an integer index is accepted,
 * each failure, and that the body handed to RecordReader leaves the tag out.
 */
#include "core/json/read.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/json/parse.h"

namespace vq::json {
namespace {

enum class Color { kRed, kGreen };
constexpr std::array<std::string_view, 2> kColorWords = {"red", "green"};
// Gives Color its reader through read_enum, so "red" reads as 0 and "green" as 1;
// argument-dependent lookup finds this overload when RecordReader reads a Color member.
Status read(const Value& v, Color& out) { return read_enum(v, kColorWords, out); }

struct Point {
  std::uint32_t idx = 0;
  std::uint64_t offset = 0;
  bool operator==(const Point&) const = default;
};
// Reads into the local p and copies it to out only on success, because RecordReader may leave its
// targets partly filled when it fails; the array form [1,2] gives idx 1 and offset 2.
Status read(const Value& v, Point& out) {
  Point p;
  VQ_TRY(RecordReader("struct Point").required("idx", p.idx).required("offset", p.offset).read(v));
  out = p;
  return Status();
}

// A record with every kind of member.
struct Sample {
  std::string name;
  std::optional<std::string> note;
  Color color = Color::kRed;
  std::vector<Point> points;
  std::int64_t ts = 0;
  std::uint16_t port = 47821;  // defaulted
  bool operator==(const Sample&) const = default;
};

// A parse failure such as "trailing characters" is returned as parse reported it. The declared
// order name, note, color, points, ts, port fixes the array form's element order and the six
// elements named in length errors.
Result<Sample> read_sample(std::string_view text) {
  Result<Value> v = parse(text);
  if (!v.ok()) return v.status();
  Sample s;
  Status st = RecordReader("struct Sample")
                  .required("name", s.name)
                  .optional("note", s.note)
                  .required("color", s.color)
                  .required("points", s.points)
                  .required("ts", s.ts)
                  .defaulted("port", s.port)
                  .read(*v);
  // s may hold part of the record here, so only the status leaves.
  if (!st.ok()) return st;
  return s;
}

struct Case {
  std::string text;
  std::string error;  // empty: accepted
};

// Among the cases: keys may come in any order and the unknown "zz" is skipped along with its
// nested value. The array form may drop port from its end, but note still needs its null element.
// {} names `name`, the first absent key in declared order, and {"name":"a","ts":1} names `color`
// even though points is also absent. A null port fails as u16 because a defaulted member reads
// null by its own reader.
TEST(RecordReader, AcceptsAndRefusesByTheRules) {
  // The number cases follow the value classes: 1e3 has an exponent, so it is a floating point
  // `1000.0` and fails with invalid type. 18446744073709551616 is beyond the 64-bit range, so it
  // is a float too. 9223372036854775808 fits an unsigned integer but not i64, so it fails with
  // invalid value instead. Too few array elements name the record, while too many name only the
  // element count.
  const Case cases[] = {
      {R"({"name":"a","color":"red","points":[],"ts":1})", ""},
      {R"({"ts":1,"points":[],"color":"red","name":"a","zz":{"deep":[1]}})", ""},
      {R"({"name":"a","note":null,"color":{"green":null},"points":[[1,2]],"ts":-1})", ""},
      {R"({"name":"a","color":{"green":{}},"points":[],"ts":1,"port":0})", ""},
      {R"(["a",null,"red",[],1])", ""},
      {R"(["a","n","red",[],1,2])", ""},
      {R"({})", "missing field `name`"},
      {R"({"name":"a","ts":1})", "missing field `color`"},
      {R"({"name":"a","name":"a","ts":1})", "duplicate field `name`"},
      {R"({"name":"a","color":"red","points":[],"ts":1,"port":null})",
       "invalid type: null, expected u16"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"a","note":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"name":"a","color":"Red"})", "unknown variant `Red`, expected `red` or `green`"},
      {R"({"name":"a","color":3})", "invalid type: integer `3`, expected string or map"},
      {R"({"name":"a","color":{}})", "invalid value: map, expected map with a single key"},
      {R"({"name":"a","color":{"red":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"name":"a","color":"red","points":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"a","color":"red","points":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"a","color":"red","points":["x"]})",
       "invalid type: string \"x\", expected struct Point"},
      {R"({"name":"a","color":"red","points":[[1]]})",
       "invalid length 1, expected struct Point with 2 elements"},
      {R"({"name":"a","color":"red","points":[[1,2,3]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"name":"a","color":"red","points":[{"idx":-1,"offset":0}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"name":"a","color":"red","points":[{"idx":4294967296,"offset":0}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"a","color":"red","points":[{"idx":1.0,"offset":0}]})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"name":"a","color":"red","points":[{"idx":1e3,"offset":0}]})",
       "invalid type: floating point `1000.0`, expected u32"},
      {R"({"name":"a","color":"red","points":[{"idx":"1","offset":0}]})",
       "invalid type: string \"1\", expected u32"},
      {R"({"name":"a","color":"red","points":[{"idx":1,"offset":18446744073709551616}]})",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"({"name":"a","color":"red","points":[],"ts":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["a"])", "invalid length 1, expected struct Sample with 6 elements"},
      {R"(["a",null,"red",[],1,2,3])", "invalid length 7, expected 6 elements in sequence"},
      {R"("a")", "invalid type: string \"a\", expected struct Sample"},
      {R"({"name":"a"} x)", "trailing characters"},
  };
  // An empty error means only success is checked, with the status printed if it fails.
  for (const Case& c : cases) {
    Result<Sample> r = read_sample(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.status().to_string();
    } else {
      EXPECT_EQ(r.status().to_string(), c.error) << c.text;
    }
  }
}

// The keys arrive scrambled and Point comes as an object with offset first, yet each still reaches
// its member; port is absent and so keeps 47821.
TEST(RecordReader, FillsEveryMember) {
  Result<Sample> r = read_sample(
      R"({"points":[{"offset":7,"idx":2}],"note":"n","name":"x","ts":-3,"color":"green"})");
  ASSERT_TRUE(r.ok()) << r.status().to_string();
  EXPECT_EQ(*r, (Sample{"x", "n", Color::kGreen, {{2, 7}}, -3, 47821}));
  // In this five-element array form the null note reads as nullopt and port, left off the end,
  // keeps its default.
  r = read_sample(R"(["x",null,"red",[],0])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->note, std::nullopt);
  EXPECT_EQ(r->port, 47821);
}

// The positions are 0 for ping, 1 for say and 2 for bye; an accepted integer index must therefore
// be below 3.
constexpr std::array<std::string_view, 3> kTags = {"ping", "say", "bye"};

// The tag is found before or after the other members, and first in the array form. [] fails
// exactly as {} does, and a bare string fails with the expecting text "tagged enum".
TEST(ReadTagged, FindsTheTagAnywhere) {
  struct TagCase {
    std::string text;
    TagIndex index;
    std::string result;  // the variant's position, or the error
  };
  const TagCase cases[] = {
      {R"({"t":"say","text":"hi"})", TagIndex::kRefused, "1"},
      {R"({"text":"hi","t":"say"})", TagIndex::kRefused, "1"},
      {R"(["bye"])", TagIndex::kRefused, "2"},
      {R"({"t":2})", TagIndex::kAccepted, "2"},
      {R"({"t":3})", TagIndex::kAccepted,
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"t":2})", TagIndex::kRefused, "invalid type: integer `2`, expected variant identifier"},
      {R"({"t":"bye","t":"bye"})", TagIndex::kRefused, "duplicate field `t`"},
      {R"({"t":"Bye"})", TagIndex::kRefused,
       "unknown variant `Bye`, expected one of `ping`, `say`, `bye`"},
      {R"({})", TagIndex::kRefused, "missing field `t`"},
      {R"([])", TagIndex::kRefused, "missing field `t`"},
      {R"("bye")", TagIndex::kRefused, "invalid type: string \"bye\", expected tagged enum"},
  };
  for (const TagCase& c : cases) {
    Result<Value> v = parse(c.text);
    ASSERT_TRUE(v.ok());
    Result<Tagged> t = read_tagged(*v, "t", kTags, c.index, "tagged enum");
    // got holds either the variant's position in decimal or the error text, so one expected column
    // covers both outcomes.
    std::string got = t.ok() ? std::to_string(t->variant) : t.status().to_string();
    EXPECT_EQ(got, c.result) << c.text;
  }
}

// The body keeps "text" and "extra" but not "t"; the reader skips the unknown "extra".
TEST(ReadTagged, BodyExcludesTheTag) {
  Result<Value> v = parse(R"({"text":"hi","t":"say","extra":1})");
  Result<Tagged> t = read_tagged(*v, "t", kTags, TagIndex::kRefused, "x");
  ASSERT_TRUE(t.ok());
  std::string text;
  EXPECT_TRUE(RecordReader("struct variant X::Say").required("text", text).read(*t).ok());
  EXPECT_EQ(text, "hi");

  // Two elements, "hi" and "more", follow the tag, but the variant declares one member, so the
  // read fails with a length error that uses the singular "element".
  v = parse(R"(["say","hi","more"])");
  t = read_tagged(*v, "t", kTags, TagIndex::kRefused, "x");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(RecordReader("struct variant X::Say").required("text", text).read(*t).to_string(),
            "invalid length 2, expected 1 element in sequence");
}

}  // namespace
}  // namespace vq::json
