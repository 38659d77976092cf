/*
 * Tests PeerInfo's JSON form: the sample round trip, defaults for members left out in object and
 * array forms, and texts the reader refuses.
 */
#include "core/api/peer_info.h"

#include <gtest/gtest.h>

#include "core/api/record_test_util.h"

namespace vq::api {
namespace {

using testing::edit;
using testing::expect_rules;
using testing::read_text;
using testing::sample_peer;

TEST(PeerInfo, WritesEveryMemberInOrder) { testing::expect_round_trip(sample_peer()); }

TEST(PeerInfo, TakesDefaultsOnlyForAbsentMembers) {
  // Only the ten required members are given; the four defaulted ones must come back as empty,
  // false, false and kFollowSettings. last_seen -1 is accepted because the member is signed.
  Result<PeerInfo> minimal = read_text<PeerInfo>(
      R"({"id":"i","name":"n","tech":"t","os":"o","kind":"computer","ver":"v","host":"h",)"
      R"("port":1,"online":false,"last_seen":-1})");
  ASSERT_TRUE(minimal.ok()) << minimal.status().to_string();
  EXPECT_EQ(*minimal, (PeerInfo{"i", "n", "", "t", "o", wire::DeviceKind::kComputer, "v", "h", 1,
                                false, -1, false, false, storage::FilesPolicy::kFollowSettings}));
  Result<PeerInfo> eleven =
      read_text<PeerInfo>(R"(["i","n","d","t","o",{"computer":{}},"v","h",65535,true,0])");
  ASSERT_TRUE(eleven.ok()) << eleven.status().to_string();
  EXPECT_EQ(eleven->files, storage::FilesPolicy::kFollowSettings);
  EXPECT_EQ(eleven->port, 65535);
}

TEST(PeerInfo, ReadsByTheLinkRules) {
  const std::string peer = sample_peer().text;
  // Cases edit the sample text. An unknown member is skipped even with a nested null, yet null for
  // a defaulted member is refused; online takes neither 1 nor "true"; a ten-element array fails
  // because last_seen is required.
  expect_rules<PeerInfo>({
      {edit(peer, R"("id")", R"("extra":[{"a":null}],"id")"), ""},
      {edit(peer, R"("files":"always_ask")", R"("files":null)"),
       "invalid type: null, expected string or map"},
      {edit(peer, R"("pinned":true)", R"("pinned":null)"),
       "invalid type: null, expected a boolean"},
      {edit(peer, R"("device_name":"Ann's phone")", R"("device_name":null)"),
       "invalid type: null, expected a string"},
      {edit(peer, R"("port":47821)", R"("port":65536)"),
       "invalid value: integer `65536`, expected u16"},
      {edit(peer, R"("port":47821)", R"("port":-1)"), "invalid value: integer `-1`, expected u16"},
      {edit(peer, R"("online":true)", R"("online":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {edit(peer, R"("online":true)", R"("online":"true")"),
       "invalid type: string \"true\", expected a boolean"},
      {edit(peer, R"("kind":"phone")", R"("kind":"Phone")"),
       "unknown variant `Phone`, expected `computer` or `phone`"},
      {edit(peer, R"("host")", R"("id":"x","host")"), "duplicate field `id`"},
      {edit(peer, R"("online":true,)", ""), "missing field `online`"},
      {R"(["i","n","d","t","o","phone","v","h",1,true])",
       "invalid length 10, expected struct PeerInfo with 14 elements"},
      {R"(["i","n","d","t","o","phone","v","h",1,true,0,false,false,"always_ask",1])",
       "invalid length 15, expected 14 elements in sequence"},
  });
}

}  // namespace
}  // namespace vq::api
