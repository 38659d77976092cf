/*
 * Tests transfer rows and offers on the service link. A sample row and offer must survive a round
 * trip, along with a row changed to incoming and interrupted. Each rules case gives either an
 * empty message, for text that must be read, or the exact error expected. The cases cover absent
 * members, integer bounds, variant spellings and array lengths.
 */
#include "core/api/transfer.h"

#include <gtest/gtest.h>

#include "core/api/record_test_util.h"

namespace vq::api {
namespace {

using testing::edit;
using testing::expect_round_trip;
using testing::expect_rules;
using testing::sample_offer;
using testing::sample_transfer;

TEST(TransferSnapshot, WritesEveryMemberInOrder) {
  expect_round_trip(sample_transfer());
  // The changed row covers the other direction, a set error, empty paths and a negative start
  // time, and its text is edited to match member by member.
  testing::Sample<TransferSnapshot> failed = sample_transfer();
  failed.value.dir = storage::Direction::kIn;
  failed.value.state = TransferState::kInterrupted;
  failed.value.error = "timed out";
  failed.value.paths.clear();
  // started_at is signed, so -5 must be written as "-5", as the edit below expects.
  failed.value.started_at = -5;
  failed.text = edit(failed.text, R"("dir":"out")", R"("dir":"in")");
  // This single edit only matches if state, error and paths sit next to each other in declared
  // order.
  failed.text = edit(failed.text, R"("state":"active","error":null,"paths":["/home/ann/photos"])",
                     R"("state":"interrupted","error":"timed out","paths":[])");
  failed.text = edit(failed.text, "1709800000000", "-5");
  expect_round_trip(failed);
  expect_round_trip(sample_offer());
}

TEST(TransferSnapshot, ReadsByTheLinkRules) {
  const std::string row = sample_transfer().text;
  // A full 15-element array form; even here "error" and "paths" need an element each, null and [].
  const std::string array = R"(["t","in","p","Ann","a.txt",1,1,1,1,"a.txt",0,"done",null,[],0])";
  // The accepted cases show that error and paths may be absent, unknown members are skipped, and a
  // state may arrive as a map to an empty object. The limits of u32 and u64 are accepted. A null
  // "paths" is refused even though an absent one is allowed, and variant words must match in case.
  expect_rules<TransferSnapshot>({
      {edit(row, R"("error":null,"paths":["/home/ann/photos"],)", ""), ""},
      {edit(row, R"("tid")", R"("x":{"y":[1]},"tid")"), ""},
      {edit(row, R"("state":"active")", R"("state":{"canceled":{}})"), ""},
      {edit(row, R"("file_count":2)", R"("file_count":4294967295)"), ""},
      {edit(row, R"("done_bytes":7)", R"("done_bytes":18446744073709551615)"), ""},
      {array, ""},
      {edit(row, R"("paths":["/home/ann/photos"])", R"("paths":null)"),
       "invalid type: null, expected a sequence"},
      {edit(row, R"(,"started_at":1709800000000)", ""), "missing field `started_at`"},
      {edit(row, R"("bps":5120,)", ""), "missing field `bps`"},
      {edit(row, R"("dir")", R"("tid":"t","dir")"), "duplicate field `tid`"},
      {edit(row, R"("file_count":2)", R"("file_count":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {edit(row, R"("total_bytes":12)", R"("total_bytes":-1)"),
       "invalid value: integer `-1`, expected u64"},
      {edit(row, R"("total_bytes":12)", R"("total_bytes":1.5)"),
       "invalid type: floating point `1.5`, expected u64"},
      {edit(row, R"("state":"active")", R"("state":"Active")"),
       "unknown variant `Active`, expected one of `queued`, `connecting`, `waiting`, `active`, "
       "`interrupted`, `done`, `failed`, `rejected`, `canceled`"},
      {edit(row, R"("state":"active")", R"("state":{"canceled":1})"),
       "invalid type: integer `1`, expected unit"},
      {edit(row, R"("state":"active")", R"("state":3)"),
       "invalid type: integer `3`, expected string or map"},
      {edit(row, R"("dir":"out")", R"("dir":"both")"),
       "unknown variant `both`, expected `in` or `out`"},
      {edit(array, ",0]", "]"),
       "invalid length 14, expected struct TransferSnapshot with 15 elements"},
      {edit(array, ",0]", ",0,0]"), "invalid length 16, expected 15 elements in sequence"},
  });
}

// Every offer member is required: dropping either of two members names it, and five array elements
// are one short of six.
TEST(PendingOffer, NeedsEveryMember) {
  const std::string offer = sample_offer().text;
  expect_rules<PendingOffer>({
      {R"(["t","p","Ann","a",1,1])", ""},
      {edit(offer, R"(,"file_count":1)", ""), "missing field `file_count`"},
      {edit(offer, R"("label":"notes.txt",)", ""), "missing field `label`"},
      {R"(["t","p","Ann","a",1])",
       "invalid length 5, expected struct PendingOffer with 6 elements"},
  });
}

}  // namespace
}  // namespace vq::api
