/*
 * Golden tests for the frame JSON codec. Every variant is written and compared with its exact
 * text, then read back and compared with the original frame. A table of accepted inputs covers
 * reordered keys, unknown members, the array form and members that may be left out; a table of
 * refused inputs pins each error message exactly. The last tests check the nesting limit and the
 * two tag helpers.
 */
#include "core/wire/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vq::wire {
namespace {

// A fresh string is needed because write_frame_json appends rather than replacing.
std::string text_of(const Frame& frame) {
  std::string out;
  write_frame_json(frame, out);
  return out;
}

// The values go in the order the golden text shows the greeting's members: proto 2, kind, name,
// tech, os, dev, ver, then port 47821.
Hello sample_hello() {
  return Hello{2,       ConnectionKind::kChat, "Computer",      "computer",
               "linux", DeviceKind::kComputer, "2.0.0-alpha.8", 47821};
}

// The example offer: a 3-byte notes.txt, then a folder photos holding an empty folder old
// and a folder 2024 with a.jpg (7 bytes) and b.jpg (5 bytes).
wire::Offer sample_offer() {
  // The total 15 is the sum of the file sizes 3 + 7 + 5; "photos/old" appears only in dirs because
  // no file lies under it.
  return wire::Offer{"t1",
                     {{"notes.txt", false}, {"photos", true}},
                     {{"notes.txt", 3}, {"photos/2024/a.jpg", 7}, {"photos/2024/b.jpg", 5}},
                     {"photos", "photos/2024", "photos/old"},
                     15};
}

// A frame together with the exact text it must write to and read back from.
struct Golden {
  Frame frame;
  std::string text;
};

TEST(Frame, WritesEveryVariantExactlyAndReadsItBack) {
  // The phone greeting changes kind, dev and port (to 0), so Welcome is checked with values other
  // than the defaults of sample_hello.
  Hello phone = sample_hello();
  phone.kind = ConnectionKind::kTransfer;
  phone.dev = DeviceKind::kPhone;
  phone.port = 0;
  // The cases include the limits of the integer types (u32 4294967295, u64 18446744073709551615),
  // a negative ts, an empty Offer and empty Accept lists written as [] rather than left out, and a
  // missing reason written as null.
  const Golden cases[] = {
      {Frame{Frame::Hello{sample_hello()}},
       R"({"t":"hello","proto":2,"kind":"chat","name":"Computer","tech":"computer","os":"linux",)"
       R"("dev":"computer","ver":"2.0.0-alpha.8","port":47821})"},
      {Frame{Frame::Welcome{phone}},
       R"({"t":"welcome","proto":2,"kind":"transfer","name":"Computer","tech":"computer",)"
       R"("os":"linux","dev":"phone","ver":"2.0.0-alpha.8","port":0})"},
      {Frame{Frame::Info{"Desk", "desk"}}, R"({"t":"info","name":"Desk","tech":"desk"})"},
      {Frame{Frame::Msg{{"m1", "hi", 1700000000000}}},
       R"({"t":"msg","mid":"m1","text":"hi","ts":1700000000000})"},
      {Frame{Frame::Ack{"m1"}}, R"({"t":"ack","mid":"m1"})"},
      {Frame{Frame::Everyone{{"m2", "all", -5}}},
       R"({"t":"everyone","mid":"m2","text":"all","ts":-5})"},
      {Frame{Frame::Offer{sample_offer()}},
       R"({"t":"offer","tid":"t1","tops":[{"name":"notes.txt","dir":false},)"
       R"({"name":"photos","dir":true}],"files":[{"rel":"notes.txt","size":3},)"
       R"({"rel":"photos/2024/a.jpg","size":7},{"rel":"photos/2024/b.jpg","size":5}],)"
       R"("dirs":["photos","photos/2024","photos/old"],"total":15})"},
      {Frame{Frame::Offer{}}, R"({"t":"offer","tid":"","tops":[],"files":[],"dirs":[],"total":0})"},
      {Frame{Frame::Accept{"t1", {{0, 512}, {2, 1}}, {1, 4294967295}}},
       R"({"t":"accept","tid":"t1","resume":[{"idx":0,"offset":512},{"idx":2,"offset":1}],)"
       R"("skip":[1,4294967295]})"},
      {Frame{Frame::Accept{"t1", {}, {}}}, R"({"t":"accept","tid":"t1","resume":[],"skip":[]})"},
      {Frame{Frame::Reject{{"t1", std::nullopt}}}, R"({"t":"reject","tid":"t1","reason":null})"},
      {Frame{Frame::Reject{{"t1", "declined"}}},
       R"({"t":"reject","tid":"t1","reason":"declined"})"},
      {Frame{Frame::Begin{"t1", 2, 18446744073709551615u}},
       R"({"t":"begin","tid":"t1","idx":2,"offset":18446744073709551615})"},
      {Frame{Frame::Done{"t1", 0, std::string(64, 'a')}},
       R"({"t":"done","tid":"t1","idx":0,"sha256":")" + std::string(64, 'a') + R"("})"},
      {Frame{Frame::Ok{"t1", 4294967295}}, R"({"t":"ok","tid":"t1","idx":4294967295})"},
      {Frame{Frame::Complete{"t1"}}, R"({"t":"complete","tid":"t1"})"},
      {Frame{Frame::Cancel{{"t1", "canceled by sender"}}},
       R"({"t":"cancel","tid":"t1","reason":"canceled by sender"})"},
      {Frame{Frame::Error{"version", "protocol version 2 required"}},
       R"({"t":"error","code":"version","message":"protocol version 2 required"})"},
      {Frame{Frame::Bye{}}, R"({"t":"bye"})"},
  };
  // Marks each variant index that has a golden case; the loop after the cases then fails naming
  // any tag left uncovered.
  std::vector<bool> seen(kFrameTags.size());
  for (const Golden& c : cases) {
    seen[c.frame.value.index()] = true;
    // The written text must match exactly, so any change to member order or escaping shows up
    // here.
    EXPECT_EQ(text_of(c.frame), c.text);
    Result<Frame> back = parse_frame_json(c.text);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.status().to_string();
    EXPECT_EQ(*back, c.frame) << c.text;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << kFrameTags[i];
}

TEST(Frame, EscapesStringsMinimally) {
  Frame msg{Frame::Msg{{"m", "\"\\\n\x01/\x7f\xc3\xa9\t", 0}}};
  std::string text = text_of(msg);
  EXPECT_EQ(text,
            "{\"t\":\"msg\",\"mid\":\"m\",\"text\":\"\\\"\\\\\\n\\u0001/\x7f\xc3\xa9\\t\","
            "\"ts\":0}");
  Result<Frame> back = parse_frame_json(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, msg);
}

// Checks that the writer appends after existing content instead of clearing the buffer.
TEST(Frame, AppendsToTheCallersBuffer) {
  std::string out = "prefix";
  write_frame_json(Frame{Frame::Bye{}}, out);
  EXPECT_EQ(out, R"(prefix{"t":"bye"})");
}

struct Accepted {
  std::string text;
  Frame frame;
};

// Inputs that differ from what the writer produces but must still read to the given frame.
TEST(Frame, ReadsEveryAcceptedForm) {
  Hello hello = sample_hello();
  // These cover unknown members skipped even when nested, "t" placed after the other members,
  // surrounding whitespace, array forms, resume and skip left out (empty lists), reason absent or
  // null, kind given as the object {"chat":null}, dev given as {"computer":{}} in an array
  // greeting, proto 3 and port 65535 accepted as they are, and offer entries given as arrays.
  const Accepted cases[] = {
      {R"({"t":"bye","x":[1,{"y":2}],"t2":null})", Frame{Frame::Bye{}}},
      {R"(["bye"])", Frame{Frame::Bye{}}},
      {" \t\r\n{\"t\":\"bye\"} \n", Frame{Frame::Bye{}}},
      {R"({"mid":"m","t":"ack"})", Frame{Frame::Ack{"m"}}},
      {R"({"t":"accept","tid":"x"})", Frame{Frame::Accept{"x", {}, {}}}},
      {R"(["accept","x"])", Frame{Frame::Accept{"x", {}, {}}}},
      {R"(["accept","x",[[1,2]]])", Frame{Frame::Accept{"x", {{1, 2}}, {}}}},
      {R"({"t":"reject","tid":"x"})", Frame{Frame::Reject{{"x", std::nullopt}}}},
      {R"({"t":"reject","reason":null,"tid":"x"})", Frame{Frame::Reject{{"x", std::nullopt}}}},
      {R"(["reject","x",null])", Frame{Frame::Reject{{"x", std::nullopt}}}},
      {R"(["msg","m","hi",5])", Frame{Frame::Msg{{"m", "hi", 5}}}},
      {R"({"t":"ok","tid":"x","idx":1,"size":5,"mid":"ignored"})", Frame{Frame::Ok{"x", 1}}},
      {R"({"port":47821,"ver":"2.0.0-alpha.8","dev":"computer","os":"linux","tech":"computer",)"
       R"("name":"Computer","kind":{"chat":null},"proto":2,"id":"x","more":{"a":[]},"t":"hello"})",
       Frame{Frame::Hello{hello}}},
      {R"(["welcome",2,"chat","Computer","computer","linux",{"computer":{}},"2.0.0-alpha.8",)"
       R"(47821])",
       Frame{Frame::Welcome{hello}}},
      {R"({"t":"hello","proto":3,"kind":"chat","name":"","tech":"","os":"","dev":"phone",)"
       R"("ver":"","port":65535})",
       Frame{Frame::Hello{{3, ConnectionKind::kChat, "", "", "", DeviceKind::kPhone, "", 65535}}}},
      {R"({"t":"offer","total":1,"dirs":[],"files":[["a",1]],"tops":[["a",false]],"tid":"x"})",
       Frame{Frame::Offer{{"x", {{"a", false}}, {{"a", 1}}, {}, 1}}}},
      {R"(["offer","x",[{"dir":true,"x":1,"name":"d"}],[],["d"],0])",
       Frame{Frame::Offer{{"x", {{"d", true}}, {}, {"d"}, 0}}}},
  };
  // Each case must read without error and equal the expected frame exactly.
  for (const Accepted& c : cases) {
    Result<Frame> r = parse_frame_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.status().to_string();
    EXPECT_EQ(*r, c.frame) << c.text;
  }
}

struct Refused {
  std::string text;
  std::string error;
};

TEST(Frame, RefusesMalformedFramesWithTheirErrors) {
  // The expected list follows kFrameTags order, since the unknown-tag error lists the tags in that
  // order.
  const std::string all_tags =
      "one of `hello`, `welcome`, `info`, `msg`, `ack`, `everyone`, `offer`, `accept`, "
      "`reject`, `begin`, `done`, `ok`, `complete`, `cancel`, `error`, `bye`";
  // A greeting with every member but port; the cases below extend it to test port and duplicate
  // members.
  const std::string hello_body =
      R"("proto":2,"kind":"chat","name":"a","tech":"a","os":"a","dev":"phone","ver":"1")";
  // The cases show the order of checks: an unknown tag is reported before bad members
  // ({"t":"nope","mid":5}), and a bad proto or kind before missing fields. Tags are
  // case-sensitive. 9223372036854775808 is one past the i64 maximum and gives "invalid value",
  // while 18446744073709551616 lies beyond u64, is read as a float and gives "invalid type". A
  // short array names the struct and its element count; a long one gives "N elements in sequence".
  const Refused cases[] = {
      // The frame's own shape and its tag.
      {R"("bye")", "invalid type: string \"bye\", expected internally tagged enum Frame"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Frame"},
      {"null", "invalid type: null, expected internally tagged enum Frame"},
      {"", "EOF while parsing a value"},
      {"{}", "missing field `t`"},
      {"[]", "missing field `t`"},
      {R"({"mid":"m"})", "missing field `t`"},
      {R"({"t":5})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"t":null})", "invalid type: null, expected variant identifier"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier"},
      {R"({"t":"Ack","mid":"m"})", "unknown variant `Ack`, expected " + all_tags},
      {R"({"t":"ACK"})", "unknown variant `ACK`, expected " + all_tags},
      {R"({"t":"bye","t":"bye"})", "duplicate field `t`"},
      {R"({"t":"nope","mid":5})", "unknown variant `nope`, expected " + all_tags},
      {R"({"t":"bye"} {})", "trailing characters"},
      {R"({"t":"bye"}x)", "trailing characters"},
      // Members by key.
      {R"({"t":"ack","mid":"a","mid":"b"})", "duplicate field `mid`"},
      {R"({"t":"ack"})", "missing field `mid`"},
      {R"({"mid":5,"t":"ack"})", "invalid type: integer `5`, expected a string"},
      {R"({"t":"ack","mid":null})", "invalid type: null, expected a string"},
      {R"({"t":"msg","text":"hi"})", "missing field `mid`"},
      {R"({"t":"accept","tid":"x","skip":null})", "invalid type: null, expected a sequence"},
      {R"({"t":"accept","tid":"x","resume":[5]})",
       "invalid type: integer `5`, expected struct ResumePoint"},
      {R"({"t":"accept","tid":"x","skip":[4294967296]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"reject","tid":"x","reason":5})", "invalid type: integer `5`, expected a string"},
      // Integers.
      {R"({"t":"msg","mid":"m","text":"t","ts":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"t":"msg","mid":"m","text":"t","ts":1e3})",
       "invalid type: floating point `1000.0`, expected i64"},
      {R"({"t":"msg","mid":"m","text":"t","ts":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"t":"msg","mid":"m","text":"t","ts":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected i64"},
      {R"({"t":"msg","mid":"m","text":"t","ts":"1"})", "invalid type: string \"1\", expected i64"},
      {R"({"t":"ok","tid":"x","idx":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"t":"ok","tid":"x","idx":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":"begin","tid":"x","idx":0,"offset":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"t":"begin","tid":"x","idx":0,"offset":1e3})",
       "invalid type: floating point `1000.0`, expected u64"},
      // The array form.
      {R"(["bye",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["ack"])", "invalid length 0, expected struct variant Frame::Ack with 1 element"},
      {R"(["reject","x"])",
       "invalid length 1, expected struct variant Frame::Reject with 2 elements"},
      {R"(["msg","m","hi"])",
       "invalid length 2, expected struct variant Frame::Msg with 3 elements"},
      {R"(["msg","m","hi",1,2])", "invalid length 4, expected 3 elements in sequence"},
      {R"(["complete","x",1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["accept","x",[],[],1])", "invalid length 4, expected 3 elements in sequence"},
      // The greeting.
      {R"({"t":"hello","proto":2,"kind":"chat","name":"a","tech":"a","dev":"phone","port":1})",
       "missing field `os`"},
      {"{\"t\":\"hello\"," + hello_body + "}", "missing field `port`"},
      {"{\"t\":\"hello\"," + hello_body + ",\"name\":\"a\",\"port\":1}", "duplicate field `name`"},
      {"{\"t\":\"hello\"," + hello_body + ",\"port\":65536}",
       "invalid value: integer `65536`, expected u16"},
      {"{\"t\":\"hello\"," + hello_body + ",\"port\":-1}",
       "invalid value: integer `-1`, expected u16"},
      {"{\"t\":\"hello\"," + hello_body + ",\"port\":80.5}",
       "invalid type: floating point `80.5`, expected u16"},
      {R"({"t":"hello","proto":-2})", "invalid value: integer `-2`, expected u32"},
      {R"({"t":"hello","kind":"Chat"})", "unknown variant `Chat`, expected `chat` or `transfer`"},
      {R"({"t":"hello","dev":"Phone"})", "unknown variant `Phone`, expected `computer` or `phone`"},
      {R"({"t":"hello","kind":{}})", "invalid value: map, expected map with a single key"},
      {R"({"t":"hello","kind":{"chat":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"t":"hello","kind":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"t":"welcome","name":null})", "invalid type: null, expected a string"},
      {R"(["hello",2,"chat","a","a","a","phone","1"])",
       "invalid length 7, expected struct Hello with 8 elements"},
      {R"(["hello",2,"chat","a","a","a","phone","1",1,1])",
       "invalid length 9, expected 8 elements in sequence"},
      // The offer.
      {R"({"t":"offer","tid":"x","tops":[],"files":[{"rel":"a"}],"dirs":[],"total":0})",
       "missing field `size`"},
      {R"({"t":"offer","tid":"x","tops":[],"files":[{}],"dirs":[],"total":0})",
       "missing field `rel`"},
      {R"({"t":"offer","tid":"x","tops":[{"name":"a","name":"a","dir":true}]})",
       "duplicate field `name`"},
      {R"({"t":"offer","tid":"x","tops":[["a"]]})",
       "invalid length 1, expected struct OfferTop with 2 elements"},
      {R"({"t":"offer","tid":"x","tops":[["a",true,1]]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"t":"offer","tid":"x","tops":[{"name":"a","dir":1}]})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"t":"offer","tid":"x","tops":[{"name":"a","dir":"true"}]})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"t":"offer","tid":"x","tops":{}})", "invalid type: map, expected a sequence"},
      {R"({"t":"offer","tid":"x","tops":["a"]})",
       "invalid type: string \"a\", expected struct OfferTop"},
      {R"({"t":"offer","tid":"x","tops":[],"files":[{"rel":"a","size":-1}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"t":"offer","tid":"x","tops":[],"files":[{"rel":"a","size":1.0}]})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"t":"offer","tid":"x","tops":[],"files":[],"dirs":[1]})",
       "invalid type: integer `1`, expected a string"},
      {R"({"t":"offer","tid":"x","tops":[],"files":[],"dirs":[]})", "missing field `total`"},
      {R"(["offer","x",[],[],[]])", "invalid length 4, expected struct Offer with 5 elements"},
      {R"(["offer","x",[],[],[],0,0])", "invalid length 6, expected 5 elements in sequence"},
  };
  // Each input must fail with exactly the listed message, not merely fail.
  for (const Refused& c : cases) {
    Result<Frame> r = parse_frame_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.status().to_string(), c.error) << c.text;
  }
}

TEST(Frame, ReadsNestingUpTo127Levels) {
  auto nested = [](int levels) {
    // The frame's own object is the first level.
    return R"({"t":"bye","x":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // nested(127) is the frame's object plus 126 arrays, 127 levels in all, and is accepted;
  // nested(128) adds one more level and hits the limit.
  EXPECT_TRUE(parse_frame_json(nested(127)).ok());
  EXPECT_EQ(parse_frame_json(nested(128)).status().to_string(), "recursion limit exceeded");
}

// Counting from 0 in kFrameTags, "complete" is at index 12; boolean and integer tag values fail as
// non-identifiers.
TEST(FrameTag, NamesTheVariant) {
  EXPECT_EQ(frame_tag(Frame{Frame::Everyone{}}), "everyone");
  Result<std::size_t> index = parse_frame_tag(json::Value(std::string("complete")));
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(*index, 12u);
  EXPECT_EQ(parse_frame_tag(json::Value(true)).status().to_string(),
            "invalid type: boolean `true`, expected variant identifier");
  EXPECT_EQ(parse_frame_tag(json::Value(std::uint64_t{3})).status().to_string(),
            "invalid type: integer `3`, expected variant identifier");
}

}  // namespace
}  // namespace vq::wire
