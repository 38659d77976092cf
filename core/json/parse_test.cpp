/*
 * Pins the reader's exact behaviour: its error texts, how numbers are classed at the 64-bit edges,
 * escape decoding, UTF-8 validation, member order and duplicates, and the nesting and value-count
 * limits. Most tests are tables checked case by case, with the input streamed into the failure
 * message.
 */
#include "core/json/parse.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::json {
namespace {

// One refused input and the exact error text it must produce.
struct Refused {
  std::string text;
  std::string error;
};

TEST(Parse, RefusesWithTheReadersTexts) {
  // Each text expects the first failure the reader meets. For example, "-1e400" overflows because
  // its leading digit count 1 plus exponent 400 is above zero, so it is refused instead of
  // becoming zero.
  const Refused cases[] = {
      {"", "EOF while parsing a value"},
      {"   \n", "EOF while parsing a value"},
      {"{} x", "trailing characters"},
      {"1 2", "trailing characters"},
      {"\xEF\xBB\xBF{}", "expected value"},  // a byte-order mark is not JSON
      {"nul", "EOF while parsing a value"},
      {"nulL", "expected ident"},
      {"[1,]", "trailing comma"},
      {"{\"a\":1,}", "trailing comma"},
      {"[1 2]", "expected `,` or `]`"},
      {"{\"a\" 1}", "expected `:`"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
      {"{1:2}", "key must be a string"},
      {"[", "EOF while parsing a list"},
      {"{\"a\":1", "EOF while parsing an object"},
      {"\"abc", "EOF while parsing a string"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"\\x\"", "invalid escape"},
      {"\"\\u12g4\"", "invalid escape"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape"},
      {"\"\\ud800\"", "unexpected end of hex escape"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape"},
      {"\"\xC3\"", "invalid unicode code point"},
      {"\"\xC0\xAF\"", "invalid unicode code point"},      // overlong '/'
      {"\"\xED\xA0\x80\"", "invalid unicode code point"},  // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid unicode code point"},
      {"01", "invalid number"},
      {"-", "invalid number"},
      {"1.", "invalid number"},
      {".5", "expected value"},
      {"1e", "invalid number"},
      {"+1", "expected value"},
      {"1e400", "number out of range"},
      {"-1e400", "number out of range"},
  };
  // ASSERT stops the loop at the first text that parses, since status() would then say nothing
  // useful.
  for (const Refused& c : cases) {
    Result<Value> r = parse(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.status().to_string(), c.error) << c.text;
  }
}

TEST(Parse, NumbersKeepTheirClass) {
  struct Case {
    std::string text;
    Type type;
  };
  // The boundary pairs: uint64 max stays unsigned and one more becomes a float; INT64_MIN stays
  // negative and one below becomes a float; "-0" is always a float.
  const Case cases[] = {
      {"0", Type::kUnsigned},
      {"18446744073709551615", Type::kUnsigned},
      {"18446744073709551616", Type::kFloat},
      {"-1", Type::kNegative},
      {"-9223372036854775808", Type::kNegative},
      {"-9223372036854775809", Type::kFloat},
      {"-0", Type::kFloat},
      {"1.0", Type::kFloat},
      {"1e3", Type::kFloat},
      {"1e-400", Type::kFloat},
  };
  for (const Case& c : cases) {
    Result<Value> r = parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.status().to_string();
    EXPECT_EQ(r->type(), c.type) << c.text;
  }
  EXPECT_EQ(parse("18446744073709551615")->as_unsigned(), 18446744073709551615u);
  EXPECT_EQ(parse("-9223372036854775808")->as_negative(), INT64_MIN);
  // The underflow becomes zero: leading 1 plus exponent -400 is not above zero.
  EXPECT_EQ(parse("1e-400")->as_float(), 0.0);
}

TEST(Parse, StringsAreUnescapedAndValidated) {
  Result<Value> r = parse(R"("a\"b\\c\/d\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(r.ok()) << r.status().to_string();
  EXPECT_EQ(r->as_string(), "a\"b\\c/d\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  // A three-byte sequence and DEL (0x7F) pass through unchanged.
  EXPECT_EQ(parse("\"\xE2\x82\xAC\x7F\"")->as_string(), "\xE2\x82\xAC\x7F");
}

TEST(Parse, ObjectsKeepOrderAndDuplicates) {
  Result<Value> r = parse(R"( {"b":1, "a":[true,false,null], "b":{}} )");
  ASSERT_TRUE(r.ok());
  const Value::Object& o = r->as_object();
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "b");
  EXPECT_EQ(o[1].key, "a");
  EXPECT_EQ(o[2].key, "b");
  // find() returns the first "b", whose value is 1.
  EXPECT_EQ(r->find("b")->as_unsigned(), 1u);
  EXPECT_EQ(r->find("a")->as_array().size(), 3u);
  EXPECT_EQ(r->find("zz"), nullptr);
}

TEST(Parse, NestingStopsAt127Levels) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // 127 nested arrays reach depth 127 exactly; 128 exceed kMaxDepth by one.
  EXPECT_TRUE(parse(nested(127, '[', ']')).ok());
  EXPECT_EQ(parse(nested(128, '[', ']')).status().to_string(), "recursion limit exceeded");
  std::string objects;
  // Objects count toward the same depth limit as arrays.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(parse(objects).status().to_string(), "recursion limit exceeded");
  // A deep but unterminated text must not recurse without bound either.
  EXPECT_FALSE(parse(std::string(1 << 20, '[')).ok());
}

TEST(Parse, ValueCountIsBounded) {
  auto zeros = [](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "0" : ",0";
    return text + "]";
  };
  // The array itself is one value.
  EXPECT_TRUE(parse(zeros(kMaxValues - 1)).ok());
  // kMaxValues zeros plus the array itself make one value over the limit.
  EXPECT_EQ(parse(zeros(kMaxValues)).status().to_string(), "too many values");
}

}  // namespace
}  // namespace vq::json
