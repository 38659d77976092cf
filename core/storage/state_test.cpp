/*
 * Tests the text of State: its exact pretty layout, round trips through read_state_text, which
 * optional members appear, that any refusal empties the whole State, and which unusual forms are
 * still accepted.
 */
#include "core/storage/state.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::storage {
namespace {

// Only the always-written members are set and every user choice stays at its default, so this
// peer's text carries no optional keys.
SeenPeer plain_peer() {
  SeenPeer p;
  p.name = "Ann's phone";
  p.tech = "anns_phone";
  p.os = "android";
  p.kind = wire::DeviceKind::kPhone;
  p.ver = "2.0.0";
  p.host = "192.168.1.20";
  p.port = 47821;
  p.last_seen = 1709800000000;
  return p;
}

TEST(StateText, EmptyStateHasBothMaps) {
  // Both maps are written even when empty, and the text ends at the closing brace with no line
  // break.
  EXPECT_EQ(state_text(State()), "{\n  \"last_read\": {},\n  \"peers_seen\": {}\n}");
}

TEST(StateText, WritesUserChoicesOnlyWhenSet) {
  State s;
  // A negative read mark is written unchanged; neither the writer nor the reader restricts its
  // sign.
  s.last_read["everyone"] = -5;
  SeenPeer p = plain_peer();
  p.alias = "Ann";
  p.pinned = true;
  p.files = FilesPolicy::kAlwaysAsk;
  s.peers_seen["id1"] = p;
  // id2 stops at last_seen because all of its choices are defaults; id1 shows alias, pinned and
  // files, but not blocked, which is still false.
  s.peers_seen["id2"] = plain_peer();
  EXPECT_EQ(state_text(s),
            "{\n"
            "  \"last_read\": {\n"
            "    \"everyone\": -5\n"
            "  },\n"
            "  \"peers_seen\": {\n"
            "    \"id1\": {\n"
            "      \"name\": \"Ann's phone\",\n"
            "      \"tech\": \"anns_phone\",\n"
            "      \"os\": \"android\",\n"
            "      \"kind\": \"phone\",\n"
            "      \"ver\": \"2.0.0\",\n"
            "      \"host\": \"192.168.1.20\",\n"
            "      \"port\": 47821,\n"
            "      \"last_seen\": 1709800000000,\n"
            "      \"alias\": \"Ann\",\n"
            "      \"pinned\": true,\n"
            "      \"files\": \"always_ask\"\n"
            "    },\n"
            "    \"id2\": {\n"
            "      \"name\": \"Ann's phone\",\n"
            "      \"tech\": \"anns_phone\",\n"
            "      \"os\": \"android\",\n"
            "      \"kind\": \"phone\",\n"
            "      \"ver\": \"2.0.0\",\n"
            "      \"host\": \"192.168.1.20\",\n"
            "      \"port\": 47821,\n"
            "      \"last_seen\": 1709800000000\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(read_state_text(state_text(s)), s);
}

TEST(StateText, MarksOnlyANewDevice) {
  State s;
  s.peers_seen["saved"] = plain_peer();
  s.peers_seen["met"] = plain_peer();
  s.peers_seen["met"].standing = Standing::kNew;
  std::string text = state_text(s);
  // find and rfind agree only when "new" occurs at most once, and the next check shows that it
  // does occur, so the saved peer carries no flag.
  EXPECT_EQ(text.find("\"new\""), text.rfind("\"new\""));
  // The flag comes last in the record, after last_seen, which matches the order of the writes.
  EXPECT_NE(text.find("\"last_seen\": 1709800000000,\n      \"new\": true\n    }"),
            std::string::npos)
      << text;
  EXPECT_EQ(read_state_text(text), s);
}

// All seven required members of a peer, with every defaulted one absent.
constexpr std::string_view kPeer =
    R"("name":"n","tech":"t","os":"linux","ver":"2","host":"10.0.0.1","port":1,"last_seen":2)";

// A whole state with one peer "p"; `extra` lands inside that peer's record, after its required
// members.
std::string with_peer(std::string_view extra) {
  return R"({"last_read":{"everyone":7},"peers_seen":{"p":{)" + std::string(kPeer) +
         std::string(extra) + "}}}";
}

TEST(StateText, RefusalAnywhereEmptiesTheWholeState) {
  // Refused in turn: empty or blank text, a second value after the first, an array holding a
  // number, a repeated record key, an unknown kind word, null for a string, a policy word in the
  // wrong case, a number for a boolean, a missing host, a port above 65535, a fraction, one past
  // the largest int64, a repeated State key, and null for a map.
  const std::string refused[] = {
      "",
      "   ",
      "{} {}",
      "[1]",
      with_peer(R"(,"port":2)"),
      with_peer(R"(,"kind":"tablet")"),
      with_peer(R"(,"alias":null)"),
      with_peer(R"(,"files":"Always_Ask")"),
      with_peer(R"(,"pinned":1)"),
      R"({"last_read":{"a":1},"peers_seen":{"p":{"name":"n","tech":"t","os":"o","ver":"v",)"
      R"("port":1,"last_seen":2}}})",  // no host
      R"({"last_read":{"a":1},"peers_seen":{"p":{"name":"n","tech":"t","os":"o","ver":"v",)"
      R"("host":"h","port":70000,"last_seen":2}}})",
      R"({"last_read":{"a":1.5}})",
      R"({"last_read":{"a":9223372036854775808}})",
      R"({"last_read":{},"last_read":{}})",
      R"({"last_read":null})",
  };
  for (const std::string& text : refused) EXPECT_EQ(read_state_text(text), State()) << text;
}

TEST(StateText, AcceptedForms) {
  // An unknown member is skipped even when it holds nested arrays and objects, and the defaulted
  // members take their defaults.
  State s = read_state_text(with_peer(R"(,"extra":[{"x":1}])"));
  ASSERT_EQ(s.peers_seen.size(), 1u);
  EXPECT_EQ(s.last_read.at("everyone"), 7);
  const SeenPeer& p = s.peers_seen.at("p");
  EXPECT_EQ(p.kind, wire::DeviceKind::kComputer);
  EXPECT_EQ(p.files, FilesPolicy::kFollowSettings);
  EXPECT_EQ(p.alias, "");

  // The repeated map key keeps its later value, 4; the unknown top-level "zz" is ignored; and the
  // missing peers_seen gives an empty map.
  State marks_only = read_state_text(R"({"last_read":{"a":-3,"a":4},"zz":0})");
  EXPECT_EQ(marks_only.last_read, (std::map<std::string, std::int64_t>{{"a", 4}}));
  EXPECT_TRUE(marks_only.peers_seen.empty());

  // The array forms: the whole state, and a peer with its trailing defaults left off.
  State arrays = read_state_text(
      R"([{"b":1},{"q":["n","t","o","phone","v","h",80,5,"al"],"q":["n","t","o","computer","v","h",81,6]}])");
  // Only one entry remains, because the map key "q" is given twice.
  ASSERT_EQ(arrays.peers_seen.size(), 1u);
  EXPECT_EQ(arrays.peers_seen.at("q").port, 81);  // a device given twice keeps the later one
  EXPECT_EQ(arrays.last_read.at("b"), 1);
}

}  // namespace
}  // namespace vq::storage
