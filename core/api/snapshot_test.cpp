/*
 * Tests how a Snapshot is written and read on the service link. The sample snapshot must survive a
 * round trip, and a short array form must fill in defaults. In the "unread" map a repeated key
 * keeps its last value, and an unknown settings key is skipped. The rules table then pins the
 * exact error text for each malformed input.
 */
#include "core/api/snapshot.h"

#include <gtest/gtest.h>

#include "core/api/record_test_util.h"

namespace vq::api {
namespace {

using testing::edit;
using testing::expect_rules;
using testing::read_text;
using testing::sample_snapshot;

// Appending "]" gives a nine-element array with no "update" element, ",[]]" gives ten, and
// ",{},1]" gives eleven.
const std::string kNine =
    R"(["d","f","v",1,{},[],[],[],{})";  // the array form up to "unread", still open

TEST(Snapshot, WritesEveryMemberInOrder) { testing::expect_round_trip(sample_snapshot()); }

TEST(Snapshot, ReadsDefaultsAndMaps) {
  // Nine elements are accepted because the tenth, "update", may be left off and then takes the
  // empty UpdateStatus.
  Result<Snapshot> nine = read_text<Snapshot>(kNine + "]");
  ASSERT_TRUE(nine.ok()) << nine.status().to_string();
  EXPECT_EQ(nine->update, UpdateStatus{});

  // The key "a" appears twice, and the expected map keeps the later value 2. 4294967295 is the
  // largest u32, so it is accepted, while 4294967296 is refused below.
  Result<Snapshot> s =
      read_text<Snapshot>(edit(sample_snapshot().text, R"("unread":{"everyone":2})",
                               R"("unread":{"a":1,"b":4294967295,"a":2})"));
  ASSERT_TRUE(s.ok()) << s.status().to_string();
  EXPECT_EQ(s->unread, (std::map<std::string, std::uint32_t>{{"a", 2}, {"b", 4294967295}}));

  // A settings member the service left out takes the record's own default; older key names
  // are not known here.
  s = read_text<Snapshot>(R"(["d","f","v",1,{"displayName":"x","chat_style":"irc"},[],[],[],{}])");
  ASSERT_TRUE(s.ok()) << s.status().to_string();
  // The expected config sets only chat_style, so "displayName" counts as an unknown key and leaves
  // every other setting at its default.
  storage::Config irc;
  irc.chat_style = storage::ChatStyle::kIrc;
  EXPECT_EQ(s->config, irc);
}

TEST(Snapshot, ReadsByTheLinkRules) {
  const std::string snapshot = sample_snapshot().text;
  // The cases with an empty message must read without error; the others give the exact error
  // expected. Unknown members and an empty map are accepted, and ten elements may end with an
  // empty array for "update". A null "update" is refused, eight elements are too few, and eleven
  // are too many.
  expect_rules<Snapshot>({
      {edit(snapshot, R"("device_id")", R"("zz":[[{}]],"device_id")"), ""},
      {edit(snapshot, R"("unread":{"everyone":2})", R"("unread":{})"), ""},
      {kNine + ",[]]", ""},
      {edit(snapshot,
            R"(,"update":{"available":null,"checking":false,"checked_at":null,)"
            R"("downloaded":null,"installing":false,"error":null})",
            R"(,"update":null)"),
       "invalid type: null, expected struct UpdateStatus"},
      {edit(snapshot, R"("tcp_port":47821)", R"("tcp_port":65536)"),
       "invalid value: integer `65536`, expected u16"},
      {edit(snapshot, R"("tcp_port":47821)", R"("tcp_port":-1)"),
       "invalid value: integer `-1`, expected u16"},
      {edit(snapshot, R"("unread":{"everyone":2})", R"("unread":{"everyone":4294967296})"),
       "invalid value: integer `4294967296`, expected u32"},
      {edit(snapshot, R"("unread":{"everyone":2})", R"("unread":[])"),
       "invalid type: sequence, expected a map"},
      {edit(snapshot, R"("version")", R"("device_id":"x","version")"),
       "duplicate field `device_id`"},
      {edit(snapshot, R"("offers":[)", R"("offerz":[)"), "missing field `offers`"},
      {R"(["d","f","v",1,{},[],[],[]])",
       "invalid length 8, expected struct Snapshot with 10 elements"},
      {kNine + ",{},1]", "invalid length 11, expected 10 elements in sequence"},
  });
}

}  // namespace
}  // namespace vq::api
