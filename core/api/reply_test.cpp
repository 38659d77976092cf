/*
 * Tests the link form of Reply. The first test pairs one or more values of each variant with the
 * text it should write; expect_round_trip checks each pair, and the test confirms that every tag
 * in kReplyTags had a sample. The second test reads hand-written texts that use the freer reading
 * rules. It then lists inputs with the error each must give, where an empty message marks an input
 * that is accepted.
 */
#include "core/api/reply.h"

#include <gtest/gtest.h>

#include "core/api/record_test_util.h"

namespace vq::api {
namespace {

using testing::read_text;
using testing::Sample;

TEST(Reply, WritesEveryVariantWithItsTagFirst) {
  const Sample<Reply> cases[] = {
      {Reply{Reply::Ok{}}, R"({"type":"ok"})"},
      {Reply{Reply::Snapshot{testing::sample_snapshot().value}},
       R"({"type":"snapshot","snapshot":)" + testing::sample_snapshot().text + "}"},
      {Reply{Reply::History{{testing::sample_entry().value, testing::sample_entry().value}}},
       R"({"type":"history","entries":[)" + testing::sample_entry().text + "," +
           testing::sample_entry().text + "]}"},
      {Reply{Reply::History{}}, R"({"type":"history","entries":[]})"},
      {Reply{Reply::Entry{testing::sample_entry().value}},
       R"({"type":"entry","entry":)" + testing::sample_entry().text + "}"},
      {Reply{Reply::Transfer{"9f86"}}, R"({"type":"transfer","tid":"9f86"})"},
      {Reply{Reply::Config{true}}, R"({"type":"config","restart_required":true})"},
      {Reply{Reply::Link{"parcelwick://add?id=x"}},
       R"({"type":"link","link":"parcelwick://add?id=x"})"},
      {Reply{Reply::Peer{testing::sample_peer().value}},
       R"({"type":"peer","peer":)" + testing::sample_peer().text + "}"},
      {Reply{Reply::WebReceive{testing::sample_web_receive().value}},
       R"({"type":"web_receive","state":)" + testing::sample_web_receive().text + "}"},
      {Reply{Reply::Count{3}}, R"({"type":"count","count":3})"},
  };
  // Indexed like kReplyTags. A variant added to Reply::Variant and kReplyTags but given no sample
  // here leaves its slot false, and the last loop then fails and names its tag. The two History
  // samples both mark slot 2, which does no harm.
  std::vector<bool> seen(kReplyTags.size());
  for (const Sample<Reply>& c : cases) {
    // c.value is the Reply and its .value is the variant, so index() is the alternative's position
    // in the tag list.
    seen[c.value.value.index()] = true;
    testing::expect_round_trip(c);
  }
  // Streams the tag of each slot left false, so a failure names the variant that has no sample.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << kReplyTags[i];
}

TEST(Reply, ReadsByTheLinkRules) {
  // The tag may follow the payload, so a reader cannot rely on "type" coming first.
  EXPECT_EQ(*read_text<Reply>(R"({"count":3,"type":"count"})"), Reply{Reply::Count{3}});
  // 9 is the position of "count" in kReplyTags, so the number picks the same variant as the name.
  EXPECT_EQ(*read_text<Reply>(R"({"type":9,"count":3})"), Reply{Reply::Count{3}});
  // Array form: the tag comes first and the payload follows by position, with no member names.
  EXPECT_EQ(*read_text<Reply>(R"(["count",3])"), Reply{Reply::Count{3}});
  // An "ok" ignores every other member, even one that would be a valid payload elsewhere ("count")
  // and an unknown one ("x").
  EXPECT_EQ(*read_text<Reply>(R"({"type":"ok","count":3,"x":{}})"), Reply{Reply::Ok{}});
  // Each pair is an input and its exact error text. 10 is one past the last index, 9. The last
  // case shows that an error from a nested entry's reader is passed up unchanged.
  testing::expect_rules<Reply>({
      {R"(["ok"])", ""},
      {R"(["ok",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["count"])", "invalid length 0, expected struct variant Reply::Count with 1 element"},
      {R"({"type":"snapshot"})", "missing field `snapshot`"},
      {R"({"type":"transfer","tid":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":"count","count":1,"count":1})", "duplicate field `count`"},
      {R"({"type":"peers","peers":[]})",
       "unknown variant `peers`, expected one of `ok`, `snapshot`, `history`, `entry`, "
       "`transfer`, `config`, `link`, `peer`, `web_receive`, `count`"},
      {R"({"type":10})", "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {R"({"type":"history","entries":[{"kind":"msg"}]})", "missing field `dir`"},
  });
}

}  // namespace
}  // namespace vq::api
