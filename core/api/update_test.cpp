/*
 * Tests the update records on the service link. Every member may be absent and take its default,
 * in the object form and in a shortened array form. Each rules case gives either an empty message,
 * for text that must be read, or the exact error expected.
 */
#include "core/api/update.h"

#include <gtest/gtest.h>

#include "core/api/record_test_util.h"

namespace vq::api {
namespace {

using testing::edit;
using testing::expect_rules;
using testing::read_text;
using testing::sample_update;

TEST(UpdateStatus, WritesEveryMemberInOrder) {
  testing::expect_round_trip(sample_update());
  // The empty status writes null for each optional member and false for the flags rather than
  // leaving members out.
  testing::expect_round_trip(testing::Sample<UpdateStatus>{
      UpdateStatus{}, R"({"available":null,"checking":false,"checked_at":null,"downloaded":null,)"
                      R"("installing":false,"error":null})"});
}

TEST(UpdateStatus, EveryMemberMayBeAbsent) {
  EXPECT_EQ(*read_text<UpdateStatus>("{}"), UpdateStatus{});
  // An empty array reads the same as an empty object, because every element may be missing.
  EXPECT_EQ(*read_text<UpdateStatus>("[]"), UpdateStatus{});
  UpdateStatus checking;
  checking.checking = true;
  // In the array form, elements are matched by position: null fills "available" with none, and
  // true goes to "checking".
  EXPECT_EQ(*read_text<UpdateStatus>("[null,true]"), checking);
  UpdateStatus checked;
  checked.checked_at = -1;
  checked.downloaded = 0;
  // Members may come in any order and unknown ones are skipped. -1 and 0 count as set values,
  // distinct from none.
  EXPECT_EQ(*read_text<UpdateStatus>(R"({"downloaded":0,"checked_at":-1,"x":[{}]})"), checked);

  EXPECT_EQ(*read_text<UpdateInfo>("{}"), UpdateInfo{});
  // Four elements fill version, date, notes and size, and the last two members take their
  // defaults.
  EXPECT_EQ(*read_text<UpdateInfo>(R"(["2.1.0","d","n",10])"),
            (UpdateInfo{"2.1.0", "d", "n", 10, std::nullopt, ""}));
  // Keys match by exact case, so "Version" is skipped as unknown and only "version" sets the
  // field.
  EXPECT_EQ(*read_text<UpdateInfo>(R"({"Version":"9","version":"2.1.0","size":1048576,"o":[1]})"),
            (UpdateInfo{"2.1.0", "", "", 1048576, std::nullopt, ""}));
}

TEST(UpdateStatus, ReadsByTheLinkRules) {
  const std::string status = sample_update().text;
  // A null is refused where a member is not optional, and so is 0 for a boolean.
  // 9223372036854775808 is one above the i64 maximum, and seven elements are one too many.
  // "available" must be an object or array, not a string.
  expect_rules<UpdateStatus>({
      {edit(status, R"("error":null)", R"("error":"offline")"), ""},
      {R"({"available":null,"error":null})", ""},
      {R"({"available":{"manual":null,"size":18446744073709551615}})", ""},
      {R"({"checking":null})", "invalid type: null, expected a boolean"},
      {R"({"installing":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"checked_at":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"checked_at":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"downloaded":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"error":"a","error":"b"})", "duplicate field `error`"},
      {R"([null,false,null,null,false,null,1])",
       "invalid length 7, expected 6 elements in sequence"},
      {R"({"available":{"version":null}})", "invalid type: null, expected a string"},
      {R"({"available":{"version":"a","version":"a"}})", "duplicate field `version`"},
      {R"({"available":{"size":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"available":{"size":1.5}})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"available":["a","b","c",1,null,"p",7]})",
       "invalid length 7, expected 6 elements in sequence"},
      {R"({"available":"2.1.0"})", "invalid type: string \"2.1.0\", expected struct UpdateInfo"},
  });
}

}  // namespace
}  // namespace vq::api
