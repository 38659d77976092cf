/*
 * Tests the meta.json text. It checks the exact pretty form, a round trip of edge values, the
 * array form and unknown keys, and a table of malformed records that must all be refused.
 */
#include "core/transfer/receive/partial_meta.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::transfer {
namespace {

PartialMeta sample() {
  // The maximum u64 size, a quoted path and a negative created check that edge values survive the
  // round trip.
  return PartialMeta{"t1",
                     "mfrggzdfmztwq2lknnwg23tpoa",
                     {{"a.txt", 3}, {"photos/\"b\".jpg", 18446744073709551615ULL}},
                     {{"a.txt", "laptop__2024-03-07__a.txt"}, {"photos", "L"}},
                     -5};
}

TEST(PartialMetaText, IsPrettyWithPairsAsArrays) {
  PartialMeta meta{"t1", "s", {{"a", 3}}, {}, 1709800000000};
  // Each file pair opens its own nested array, one value per line, and empty tops is written as
  // "[]".
  EXPECT_EQ(partial_meta_text(meta),
            "{\n"
            "  \"tid\": \"t1\",\n"
            "  \"sender_id\": \"s\",\n"
            "  \"files\": [\n"
            "    [\n"
            "      \"a\",\n"
            "      3\n"
            "    ]\n"
            "  ],\n"
            "  \"tops\": [],\n"
            "  \"created\": 1709800000000\n"
            "}");
}

TEST(ParsePartialMeta, ReadsBackWhatWasWritten) {
  Result<PartialMeta> read = parse_partial_meta(partial_meta_text(sample()));
  ASSERT_TRUE(read.ok()) << read.status().to_string();
  EXPECT_EQ(*read, sample());
}

TEST(ParsePartialMeta, AcceptsTheArrayFormAndUnknownKeys) {
  // The array form is read by position, in members() order; a blank after the closing bracket is
  // allowed.
  Result<PartialMeta> array = parse_partial_meta(R"([ "t1", "s", [["a", 5]], [["x", "y"]], 7 ] )");
  ASSERT_TRUE(array.ok()) << array.status().to_string();
  EXPECT_EQ(*array, (PartialMeta{"t1", "s", {{"a", 5}}, {{"x", "y"}}, 7}));
  Result<PartialMeta> extra = parse_partial_meta(
      R"({"created": 1, "extra": [1, {}], "tops": [], "files": [], "sender_id": "s", "tid": "t"})");
  ASSERT_TRUE(extra.ok()) << extra.status().to_string();
  EXPECT_EQ(extra->created, 1);
}

TEST(ParsePartialMeta, RefusesMalformedRecords) {
  // A null message means the record only has to be refused; its error text is not pinned.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"tid":"t","sender_id":"s","files":[],"tops":[]})", "missing field `created`"},
      {R"({"tid":"t","tid":"u","sender_id":"s","files":[],"tops":[],"created":1})",
       "duplicate field `tid`"},
      {R"({"tid":"t","sender_id":"s","files":[],"tops":[],"created":1.5})", nullptr},
      {R"({"tid":"t","sender_id":"s","files":[],"tops":[],"created":1} {})", nullptr},
      {R"({"tid":"t","sender_id":"s","files":[["a"]],"tops":[],"created":1})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"tid":"t","sender_id":"s","files":[["a",1,2]],"tops":[],"created":1})", nullptr},
      {R"({"tid":"t","sender_id":"s","files":[["a",-1]],"tops":[],"created":1})", nullptr},
      {R"({"tid":"t","sender_id":"s","files":[["a",1.5]],"tops":[],"created":1})", nullptr},
      {R"({"tid":"t","sender_id":"s","files":[{"rel":"a","size":1}],"tops":[],"created":1})",
       nullptr},
      {R"({"tid":"t","sender_id":"s","files":[],"tops":[["a",1]],"created":1})", nullptr},
      {R"({"tid":"t","sender_id":"s","files":{},"tops":[],"created":1})", nullptr},
      {R"(["t","s",[],[]])", nullptr},
      {R"(["t","s",[],[],1,2])", nullptr},
      {R"("t")", nullptr},
      {"", nullptr},
  };
  for (const auto& [text, error] : cases) {
    Result<PartialMeta> read = parse_partial_meta(text);
    // ASSERT stops at the first record that is wrongly accepted and prints its text.
    ASSERT_FALSE(read.ok()) << text;
    if (error != nullptr) {
      EXPECT_EQ(read.status().to_string(), error) << text;
    }
  }
}

}  // namespace
}  // namespace vq::transfer
