/*
 * Tests ChatLog against a temporary folder: file naming, listing, appending with permissions and
 * torn lines, removal, tolerant loading, the tail window and unread counting. Many tests write
 * files directly with put, to set up contents that append would never produce.
 */
#include "core/storage/chat_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "core/platform/files.h"
#include "core/platform/test_dir.h"

namespace vq::storage {
namespace {

namespace fs = std::filesystem;

// An incoming text entry in conversation c; tests vary only the mid, direction and ts.
ChatEntry entry(std::string mid, Direction dir = Direction::kIn, std::int64_t ts = 1) {
  ChatEntry e;
  e.dir = dir;
  e.conv = "c";
  e.sender_id = "s";
  e.sender_name = "n";
  e.text = "hi";
  e.ts = ts;
  e.mid = std::move(mid);
  return e;
}

std::vector<std::string> mids(const std::vector<ChatEntry>& entries) {
  std::vector<std::string> out;
  for (const ChatEntry& e : entries) out.push_back(e.mid);
  return out;
}

class ChatLogTest : public ::testing::Test {
 protected:
  void put(std::string_view conv, std::string_view text) const {
    // Writes raw bytes without going through append, so tests can plant torn lines, blanks and bad
    // JSON.
    std::ofstream(log_.path_of(conv), std::ios::binary) << text;
  }
  std::string line(std::string mid, Direction dir = Direction::kIn, std::int64_t ts = 1) const {
    return entry_line(entry(std::move(mid), dir, ts)) + "\n";
  }

  platform::TestDir dir_;
  ChatLog log_{dir_.path()};
};

TEST_F(ChatLogTest, FileNamesKeepOnlyLettersDigitsAndDashes) {
  EXPECT_EQ(log_.path_of("everyone"), dir_ / "everyone.jsonl");
  EXPECT_EQ(log_.path_of("Ab-9_x/y z"), dir_ / "Ab-9xyz.jsonl");
  EXPECT_EQ(log_.path_of("../../etc/passwd"), dir_ / "etcpasswd.jsonl");
  EXPECT_EQ(log_.path_of("/ _"), dir_ / ".jsonl");
  // The two non-ASCII bytes are dropped like any other removed character.
  EXPECT_EQ(log_.path_of("caf\xC3\xA9"), dir_ / "caf.jsonl");
}

TEST_F(ChatLogTest, ListsConversationsByTheirFiles) {
  put("everyone", "");
  put("", "");
  std::ofstream(dir_ / "upper.JSONL") << "";
  std::ofstream(dir_ / "other.txt") << "";
  std::ofstream(dir_ / "bad\xFF.jsonl") << "";
  std::vector<std::string> ids = log_.conversations();
  std::sort(ids.begin(), ids.end());
  // Only exact lowercase ".jsonl" names that are valid UTF-8 count, and the empty id comes back
  // from ".jsonl". Listing order is not fixed, so the result is sorted.
  EXPECT_EQ(ids, (std::vector<std::string>{"", "everyone"}));
  EXPECT_TRUE(ChatLog(dir_ / "none").conversations().empty());
}

TEST_F(ChatLogTest, AppendsPrivateLinesAndLoadsThem) {
  ASSERT_TRUE(log_.append("c", entry_line(entry("m1"))).ok());
  ASSERT_TRUE(log_.append("c", ack_line("m1")).ok());
  ASSERT_TRUE(log_.append("c", entry_line(entry("m2"))).ok());
  // The file holds each line followed by a newline, ack lines included.
  EXPECT_EQ(*platform::read_file(log_.path_of("c"), 1 << 20),
            line("m1") + "{\"ack\":\"m1\"}\n" + line("m2"));
  struct stat st {};
  ASSERT_EQ(::stat(log_.path_of("c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::vector<ChatEntry> loaded = log_.load("c", 10);
  ASSERT_EQ(loaded.size(), 2u);
  ChatEntry delivered = entry("m1");
  delivered.delivered = true;
  // The ack line marks m1 delivered on load, while m2 stays undelivered.
  EXPECT_EQ(loaded[0], delivered);
  EXPECT_EQ(loaded[1], entry("m2"));
}

TEST_F(ChatLogTest, AppendFailsWithoutTheFolder) {
  ChatLog missing(dir_ / "none");
  Status st = missing.append("c", "{}");
  EXPECT_EQ(st.kind(), ErrorKind::kNotFound);
  // A missing folder is reported as not found and is not created.
  EXPECT_FALSE(platform::entry_exists(dir_ / "none"));
}

TEST_F(ChatLogTest, RemoveDeletesOnlyThatConversationsFile) {
  ASSERT_TRUE(log_.append("c", entry_line(entry("m1"))).ok());
  ASSERT_TRUE(log_.append("d", entry_line(entry("m2"))).ok());
  ASSERT_TRUE(log_.remove("c").ok());
  EXPECT_FALSE(platform::entry_exists(log_.path_of("c")));
  EXPECT_TRUE(platform::entry_exists(log_.path_of("d")));
  EXPECT_TRUE(log_.remove("c").ok());  // already gone

  // A directory at the file's path makes unlink fail with an error other than ENOENT, so remove
  // reports it.
  ASSERT_TRUE(platform::create_directories(log_.path_of("e"), 0700).ok());
  Status st = log_.remove("e");
  EXPECT_FALSE(st.ok());
  EXPECT_NE(st.to_string().find("could not delete"), std::string::npos);
}

TEST_F(ChatLogTest, AppendAfterATornLineStartsANewLine) {
  // The file ends mid-object. Append's leading newline leaves that fragment as its own unreadable
  // line, which load skips.
  put("c", line("m1") + R"({"kind":"msg","dir":"in","co)");
  ASSERT_TRUE(log_.append("c", entry_line(entry("m2"))).ok());
  EXPECT_EQ(mids(log_.load("c", 10)), (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(ChatLogTest, LoadSkipsWhatItCannotRead) {
  // Blank, whitespace-only, null-delivered and trailing-garbage lines are skipped. A CRLF line is
  // read, and so is a last line without a newline.
  put("c", line("m1") + "\n" + "   \n" + entry_line(entry("m2")) + "\r\n" +
               R"({"kind":"msg","delivered":null})" + "\n" + entry_line(entry("m3")) + "x\n" +
               entry_line(entry("m4")));  // a last line without "\n" is read
  EXPECT_EQ(mids(log_.load("c", 10)), (std::vector<std::string>{"m1", "m2", "m4"}));
  EXPECT_TRUE(log_.load("none", 10).empty());
  put("empty", "");
  EXPECT_TRUE(log_.load("empty", 10).empty());
}

TEST_F(ChatLogTest, LoadKeepsTheLastEntriesInFileOrder) {
  ChatEntry elsewhere = entry("m2", Direction::kOut, 1);
  elsewhere.conv = "another";
  // Entries keep file order, not ts order, and an entry whose conv differs from the file's is
  // still loaded.
  put("c", "{\"ack\":\"m2\"}\n" + line("m1", Direction::kIn, 9) + entry_line(elsewhere) + "\n" +
               line("m3", Direction::kIn, 5));
  std::vector<ChatEntry> all = log_.load("c", 10);
  EXPECT_EQ(mids(all), (std::vector<std::string>{"m1", "m2", "m3"}));
  EXPECT_TRUE(all[1].delivered);  // an acknowledgement before its entry counts
  EXPECT_EQ(all[1].conv, "another");
  // A smaller limit keeps the newest entries; zero keeps none.
  EXPECT_EQ(mids(log_.load("c", 2)), (std::vector<std::string>{"m2", "m3"}));
  EXPECT_TRUE(log_.load("c", 0).empty());
}

// A file of exactly the window is read whole; one byte more drops the window's first line,
// even when it starts exactly at a line.
TEST_F(ChatLogTest, LoadReadsOnlyTheTailWindow) {
  std::string first = line("first");
  std::string second = line("second");
  // The 11 bytes are the filler's fixed characters, {"pad":" plus "} and a newline, so the three
  // lines sum to exactly kHistoryTailBytes.
  std::string filler = "{\"pad\":\"" +
                       std::string(kHistoryTailBytes - first.size() - second.size() - 11, 'x') +
                       "\"}\n";
  std::string exact = first + filler + second;
  ASSERT_EQ(exact.size(), kHistoryTailBytes);
  put("c", exact);
  EXPECT_EQ(mids(log_.load("c", 10)), (std::vector<std::string>{"first", "second"}));
  // One extra leading byte makes the window start exactly at first, which is dropped even though
  // it is whole.
  put("c", "\n" + exact);
  EXPECT_EQ(mids(log_.load("c", 10)), (std::vector<std::string>{"second"}));
  // The window then holds only x bytes with no newline, all treated as the partial first line, so
  // nothing loads.
  put("c", line("old") + std::string(kHistoryTailBytes, 'x'));
  EXPECT_TRUE(log_.load("c", 10).empty());
}

TEST_F(ChatLogTest, CountsUnreadIncomingEntriesAfterTheReadMark) {
  put("a", line("1", Direction::kIn, 10) + line("2", Direction::kIn, 20) +
               line("3", Direction::kOut, 30) + line("4", Direction::kIn, 30));
  put("b", line("1", Direction::kIn, 5));
  put("read", line("1", Direction::kIn, 5));
  put("never", line("0", Direction::kIn, 0) + line("1", Direction::kIn, -3));
  std::string many;
  for (int i = 0; i < 250; ++i) many += line(std::to_string(i), Direction::kIn, 100 + i);
  put("many", many);
  // a counts one entry, 4: 3 is outgoing and 1 and 2 are not after 20. b has no mark, and 5 > 0.
  // read is fully read. never has ts 0 and -3, neither above 0. many counts only its last 200 of
  // 250.
  std::map<std::string, std::int64_t> marks = {{"a", 20}, {"read", 5}};
  std::map<std::string, std::uint32_t> expected = {{"a", 1}, {"b", 1}, {"many", 200}};
  EXPECT_EQ(count_unread(log_, marks), expected);
  EXPECT_TRUE(count_unread(ChatLog(dir_ / "none"), marks).empty());
}

}  // namespace
}  // namespace vq::storage
