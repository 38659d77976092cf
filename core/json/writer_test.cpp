/*
 * Checks the Writer against exact expected text. write_sample drives one nested document through
 * both layouts, covering empty arrays and objects and negative and maximum integers. A case table
 * pins which bytes append_string escapes, and a map of lists of optionals checks that the composed
 * write overloads agree with to_text.
 */
#include "core/json/writer.h"

#include <gtest/gtest.h>

namespace vq::json {
namespace {

void write_sample(Writer& w) {
  w.begin_object();
  w.key("name");
  w.string("pc");
  w.key("peers");
  w.begin_array();
  w.string("a");
  w.string("b");
  w.end_array();
  w.key("none");
  w.begin_array();
  w.end_array();
  w.key("inner");
  w.begin_object();
  w.key("n");
  w.i64(-5);
  w.key("ok");
  w.boolean(true);
  w.key("x");
  w.null();
  w.end_object();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("max");
  // This is the largest u64, so all 20 digits must come out whole.
  w.u64(18446744073709551615u);
  w.end_object();
}

TEST(Writer, CompactHasNoWhitespace) {
  std::string out;
  Writer w(out);
  write_sample(w);
  EXPECT_EQ(out, R"({"name":"pc","peers":["a","b"],"none":[],"inner":{"n":-5,"ok":true,"x":null},)"
                 R"("empty":{},"max":18446744073709551615})");
}

TEST(Writer, PrettyIndentsTwoBlanksPerLevel) {
  std::string out;
  Writer w(out, Layout::kPretty);
  write_sample(w);
  EXPECT_EQ(out,
            "{\n"
            "  \"name\": \"pc\",\n"
            "  \"peers\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"inner\": {\n"
            "    \"n\": -5,\n"
            "    \"ok\": true,\n"
            "    \"x\": null\n"
            "  },\n"
            "  \"empty\": {},\n"
            "  \"max\": 18446744073709551615\n"
            "}");
}

TEST(Writer, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"/\x7f", "\"/\x7f\""},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(Writer, ComposesOptionalsListsAndMaps) {
  // std::map orders its keys, so "a" precedes "b". nullopt is written as null and the empty vector
  // as [].
  std::map<std::string, std::vector<std::optional<std::uint32_t>>> m{{"a", {1, std::nullopt}},
                                                                     {"b", {}}};
  EXPECT_EQ(to_text(m), R"({"a":[1,null],"b":[]})");
}

}  // namespace
}  // namespace vq::json
