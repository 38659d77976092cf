/*
 * Tests the beacon datagram's text form. write_beacon gives a JSON object with eight keys in a
 * fixed order, adding hi and bye only when set. parse_beacon reads that back, as well as other key
 * orders, unknown keys and a positional array form, and refuses anything malformed or out of
 * range. is_acceptable judges a parsed beacon by version, id length and whether the id is this
 * device's own.
 */
#include "core/discovery/beacon.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::discovery {
namespace {

node::Announcement announcement() {
  node::Announcement a;
  a.id = "mz4q7d2aaaaaaaaaaaaaaaaaaa";
  // A quote and a newline in the name exercise escaping in the writer and the reader.
  a.name = "Office \"PC\"\n";
  a.tech = "office_pc";
  a.os = "linux";
  a.ver = "2.0.0-alpha.8";
  a.port = 47821;
  a.dev = wire::DeviceKind::kComputer;
  return a;
}

// The eight keys every written beacon starts with; each case adds its own ending.
constexpr const char* kEightKeys =
    R"({"vq":2,"id":"mz4q7d2aaaaaaaaaaaaaaaaaaa","name":"Office \"PC\"\n","tech":"office_pc",)"
    R"("os":"linux","dev":"computer","port":47821,"ver":"2.0.0-alpha.8")";

TEST(Beacon, WritesTheFlagsOnlyWhenSet) {
  EXPECT_EQ(write_beacon(announcement(), false, false), std::string(kEightKeys) + "}");
  EXPECT_EQ(write_beacon(announcement(), true, false), std::string(kEightKeys) + R"(,"hi":true})");
  EXPECT_EQ(write_beacon(announcement(), false, true), std::string(kEightKeys) + R"(,"bye":true})");
  EXPECT_EQ(write_beacon(announcement(), true, true),
            std::string(kEightKeys) + R"(,"hi":true,"bye":true})");
  node::Announcement phone = announcement();
  phone.dev = wire::DeviceKind::kPhone;
  phone.port = 0;
  // A phone device kind and a port of 0 are both written out, not left out.
  EXPECT_NE(write_beacon(phone, false, false).find(R"("dev":"phone","port":0,)"),
            std::string::npos);
}

TEST(Beacon, ReadsBackWhatItWrites) {
  std::optional<Beacon> b = parse_beacon(write_beacon(announcement(), true, true));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->id, announcement().id);
  EXPECT_EQ(b->name, "Office \"PC\"\n");
  EXPECT_EQ(b->dev, wire::DeviceKind::kComputer);
  EXPECT_EQ(b->port, 47821);
  EXPECT_TRUE(b->hi);
  EXPECT_TRUE(b->bye);
}

TEST(Beacon, AcceptsOtherOrdersUnknownKeysAndTheArrayForm) {
  struct Case {
    const char* text;
    bool hi;
    bool bye;
  };
  // In turn: keys in reverse order with nested unknown values and surrounding spaces; flags
  // written as false; the array form with eight values, with hi added, and with hi and bye added
  // after leading and trailing whitespace.
  const Case cases[] = {
      {R"( {"ver":"v","port":1,"dev":"phone","os":"o","tech":"t","name":"n","id":"i","vq":2,)"
       R"("extra":{"a":[1,{"b":null}]},"more":[true]} )",
       false, false},
      {R"({"vq":2,"id":"i","name":"n","tech":"t","os":"o","dev":"phone","port":1,"ver":"v",)"
       R"("hi":false,"bye":false})",
       false, false},
      {R"([2,"i","n","t","o","phone",1,"v"])", false, false},
      {R"([2,"i","n","t","o","phone",1,"v",true])", true, false},
      {"\t\r\n[2,\"i\",\"n\",\"t\",\"o\",\"phone\",1,\"v\",false,true]\n", false, true},
  };
  for (const Case& c : cases) {
    std::optional<Beacon> b = parse_beacon(c.text);
    ASSERT_TRUE(b) << c.text;
    EXPECT_EQ(b->id, "i");
    EXPECT_EQ(b->dev, wire::DeviceKind::kPhone);
    EXPECT_EQ(b->hi, c.hi) << c.text;
    EXPECT_EQ(b->bye, c.bye) << c.text;
  }
}

TEST(Beacon, RefusesWhatBreaksTheReadersRules) {
  const std::string head = R"({"vq":2,"id":"i","name":"n","tech":"t","os":"o",)";
  const std::string tail = R"(,"ver":"v"})";
  // Refused: empty or blank text, a non-object, an unknown, badly cased or non-string dev, a port
  // out of 0–65535 or not an integer or absent, a non-integer or too large vq, a duplicate key, a
  // null flag, trailing text, an array too short or too long, and an unterminated value.
  const std::string refused[] = {
      "",
      "   ",
      "null",
      R"("vq")",
      head + R"("dev":"tablet","port":1)" + tail,
      head + R"("dev":{"phone":null},"port":1)" + tail,
      head + R"("dev":"Phone","port":1)" + tail,
      head + R"("dev":"phone","port":65536)" + tail,
      head + R"("dev":"phone","port":-1)" + tail,
      head + R"("dev":"phone","port":1.0)" + tail,
      head + R"("dev":"phone")" + tail,  // no port
      R"({"vq":2.0,"id":"i","name":"n","tech":"t","os":"o","dev":"phone","port":1,"ver":"v"})",
      R"({"vq":4294967296,"id":"i","name":"n","tech":"t","os":"o","dev":"phone","port":1,)"
      R"("ver":"v"})",
      R"({"vq":2,"id":"i","id":"i","name":"n","tech":"t","os":"o","dev":"phone","port":1,)"
      R"("ver":"v"})",
      head + R"("dev":"phone","port":1,"hi":null)" + tail,
      head + R"("dev":"phone","port":1)" + tail + "{}",
      head + R"("dev":"phone","port":1)" + tail + "}",
      R"([2,"i","n","t","o","phone",1])",
      R"([2,"i","n","t","o","phone",1,"v",false,false,false])",
      head + R"("dev":"phone","port":1,"x":[1,)" + tail,
  };
  for (const std::string& text : refused) EXPECT_FALSE(parse_beacon(text)) << text;
}

// The same id as the own one is refused, as is a vq other than 2, an empty id, or an id over 64
// characters; exactly 64 is accepted.
TEST(Beacon, AcceptanceChecksTheVersionTheIdAndWhoseItIs) {
  Beacon b;
  b.id = "other";
  EXPECT_TRUE(is_acceptable(b, "own"));
  EXPECT_FALSE(is_acceptable(b, "other"));
  b.vq = 3;
  EXPECT_FALSE(is_acceptable(b, "own"));
  b.vq = 2;
  b.id = "";
  EXPECT_FALSE(is_acceptable(b, "own"));
  b.id = std::string(64, 'a');
  EXPECT_TRUE(is_acceptable(b, "own"));
  b.id = std::string(65, 'a');
  EXPECT_FALSE(is_acceptable(b, "own"));
}

}  // namespace
}  // namespace vq::discovery
