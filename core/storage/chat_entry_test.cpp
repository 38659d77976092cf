/*
 * Checks the exact text entry_line and ack_line produce, that entries survive a write and a parse,
 * and which lines parse_history_line accepts as an entry or as an acknowledgement.
 */
#include "core/storage/chat_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::storage {
namespace {

// A quote and a newline in the name test escaping. The empty text shows that an empty but present
// optional is still written. The negative ts tests signed numbers.
ChatEntry message() {
  ChatEntry e;
  e.kind = EntryKind::kMsg;
  e.dir = Direction::kOut;
  e.conv = "everyone";
  e.sender_id = "me";
  e.sender_name = "Ann \"A\"\n";
  e.text = "";
  e.ts = -1;
  e.mid = "m1";
  return e;
}

TEST(EntryLine, WritesKeysInOrderAndLeavesOutDefaults) {
  ChatEntry e = message();
  EXPECT_EQ(entry_line(e), R"({"kind":"msg","dir":"out","conv":"everyone","sender_id":"me",)"
                           R"("sender_name":"Ann \"A\"\n","text":"","ts":-1,"mid":"m1"})");
  // Switching to a delivered file entry shows the file object taking the text's place between
  // sender_name and ts, with delivered last.
  e.kind = EntryKind::kFile;
  e.dir = Direction::kIn;
  e.text.reset();
  e.file = FileSummary{"2 files", 2048, 2, {"/tmp/a", "/tmp/b"}};
  e.delivered = true;
  EXPECT_EQ(entry_line(e),
            R"({"kind":"file","dir":"in","conv":"everyone","sender_id":"me",)"
            R"("sender_name":"Ann \"A\"\n","file":{"label":"2 files","bytes":2048,"count":2,)"
            R"("paths":["/tmp/a","/tmp/b"]},"ts":-1,"mid":"m1","delivered":true})");
  // With paths cleared, the summary's paths key disappears from the line.
  e.file->paths.clear();
  EXPECT_NE(entry_line(e).find(R"("file":{"label":"2 files","bytes":2048,"count":2})"),
            std::string::npos);
  EXPECT_EQ(ack_line("m\"1"), R"({"ack":"m\"1"})");
}

TEST(EntryLine, RoundTrips) {
  ChatEntry bare = message();
  bare.text.reset();
  // bare drops text, so the round trip also covers an absent optional.
  for (const ChatEntry& e : {message(), bare}) {
    Result<Line> line = parse_history_line(entry_line(e));
    ASSERT_TRUE(line.ok()) << line.status().to_string();
    EXPECT_EQ(line->kind, Line::Kind::kEntry);
    EXPECT_EQ(line->entry, e);
  }
}

// Every required entry key with valid values; entry_with appends extra members after them.
constexpr std::string_view kRequired =
    R"("kind":"msg","dir":"in","conv":"c","sender_id":"s","sender_name":"n","ts":5,"mid":"m")";

std::string entry_with(std::string_view extra) {
  return "{" + std::string(kRequired) + std::string(extra) + "}";
}

struct Case {
  std::string text;
  bool ok;
};

TEST(ParseHistoryLine, ReadingRules) {
  // Accepted: null optionals, unknown keys, the largest u64 and u32, surrounding whitespace, and
  // an entry as a 9- or 10-element array. Refused: wrong array length, null or non-bool delivered,
  // a duplicate key, wrong types, out-of-range numbers, a wrongly cased word, a fractional ts, a
  // missing ts, trailing text, blank input and malformed acks.
  const Case cases[] = {
      {entry_with(""), true},
      {entry_with(R"(,"text":null,"file":null,"other":[1,{"x":2}])"), true},
      {entry_with(
           R"(,"file":{"label":"l","bytes":18446744073709551615,"count":4294967295,"zz":1})"),
       true},
      {entry_with(R"(,"delivered":false)"), true},
      {"  " + entry_with("") + " \r\n\t", true},
      {R"(["msg","in","c","s","n",null,null,5,"m"])", true},
      {R"(["msg","in","c","s","n",null,null,5,"m",true])", true},
      {R"(["msg","in","c","s","n",null,null,5])", false},
      {R"(["msg","in","c","s","n",null,null,5,"m",true,1])", false},
      {entry_with(R"(,"delivered":null)"), false},
      {entry_with(R"(,"delivered":1)"), false},
      {entry_with(R"(,"mid":"again")"), false},
      {entry_with(R"(,"text":5)"), false},
      {entry_with(R"(,"file":{"label":"l","bytes":-1,"count":1})"), false},
      {entry_with(R"(,"file":{"label":"l","bytes":1,"count":4294967296})"), false},
      {entry_with(R"(,"file":{"label":"l","bytes":1,"count":1,"count":1})"), false},
      {entry_with(R"(,"file":{"label":"l","bytes":1})"), false},
      {R"({"kind":"Msg","dir":"in","conv":"c","sender_id":"s","sender_name":"n","ts":5,"mid":"m"})",
       false},
      {R"({"kind":"msg","dir":"in","conv":"c","sender_id":"s","sender_name":"n","ts":1.0,"mid":"m"})",
       false},
      {R"({"kind":"msg","dir":"in","conv":"c","sender_id":"s","sender_name":"n","ts":9223372036854775808,"mid":"m"})",
       false},
      {R"({"kind":"msg","dir":"in","conv":"c","sender_id":"s","sender_name":"n","mid":"m"})",
       false},
      {entry_with("") + "x", false},
      {"   ", false},
      {R"({"ack":5})", false},
      {R"({"ack":"a","ack":"b"})", false},
      {R"(["ack"])", false},
  };
  for (const Case& c : cases) {
    Result<Line> line = parse_history_line(c.text);
    EXPECT_EQ(line.ok(), c.ok) << c.text;
    if (line.ok()) {
      // Every accepted case in this table is an entry; acknowledgements are checked separately
      // below.
      EXPECT_EQ(line->kind, Line::Kind::kEntry) << c.text;
    }
  }
}

TEST(ParseHistoryLine, AcknowledgementWinsOverEntryKeys) {
  // An ack key beside a full set of entry keys makes the line an acknowledgement.
  Result<Line> line = parse_history_line(entry_with(R"(,"ack":"m7")"));
  ASSERT_TRUE(line.ok());
  EXPECT_EQ(line->kind, Line::Kind::kAck);
  EXPECT_EQ(line->ack, "m7");

  // A non-string ack falls back to entry reading, which fails with the fixed message.
  Result<Line> bad = parse_history_line(R"({"ack":1,"x":2})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().to_string(), "data did not match any variant of untagged enum Line");
}

TEST(ParseHistoryLine, EntryFieldsAsStored) {
  Result<Line> line =
      parse_history_line(entry_with(R"(,"file":{"label":"l","bytes":1,"count":1},"text":"hi")"));
  ASSERT_TRUE(line.ok());
  const ChatEntry& e = line->entry;
  EXPECT_EQ(e.kind, EntryKind::kMsg);
  EXPECT_EQ(e.dir, Direction::kIn);
  EXPECT_EQ(e.text, "hi");
  ASSERT_TRUE(e.file.has_value());
  // paths was absent and defaults to empty; delivered likewise defaults to false.
  EXPECT_TRUE(e.file->paths.empty());
  EXPECT_EQ(e.ts, 5);
  EXPECT_FALSE(e.delivered);
}

}  // namespace
}  // namespace vq::storage
