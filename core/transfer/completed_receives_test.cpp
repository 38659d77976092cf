/*
 * Checks three things: the record's text round trip and its refusal of anything malformed, the
 * pure aging and capping of remember_completed as seen through was_completed, and that
 * CompletedReceives writes its file only when opened to persist and reads it back in a new
 * instance.
 */
#include "core/transfer/completed_receives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/files.h"
#include "core/platform/test_dir.h"

namespace vq::transfer {
namespace {

constexpr std::int64_t kKeep = 1'000;

TEST(CompletedReceives, RecordReadsBackAndRefusesAnythingElse) {
  std::vector<CompletedReceive> list = {{"dev-a", "t1", 5}, {"dev-b", "t-2", -1}};
  std::string text = completed_receives_text(list);
  // A negative time is written and read as it is.
  EXPECT_EQ(text, R"([["dev-a","t1",5],["dev-b","t-2",-1]])");
  EXPECT_EQ(parse_completed_receives(text), list);
  EXPECT_TRUE(parse_completed_receives("[]").empty());
  // Refused in turn: empty text, an object, two fields, four fields, a number as tid, a fractional
  // time, and trailing text after a valid record.
  const char* refused[] = {
      "",
      "{}",
      R"([["a","t"]])",
      R"([["a","t",1,2]])",
      R"([["a",1,1]])",
      R"([["a","t",1.5]])",
      R"([["a","t",1]] x)",
  };
  for (const char* bad : refused) EXPECT_TRUE(parse_completed_receives(bad).empty()) << bad;
}

TEST(CompletedReceives, ForgetsOldPairsAndKeepsWithinItsCaps) {
  std::vector<CompletedReceive> list;
  remember_completed(list, {"a", "t1", 100}, 100, kKeep);
  // 1,100 - 100 is exactly kKeep, which still counts; at 1,101 it is one past.
  EXPECT_TRUE(was_completed(list, "a", "t1", 1'100, kKeep));
  EXPECT_FALSE(was_completed(list, "a", "t1", 1'101, kKeep)) << "older than kept";
  EXPECT_FALSE(was_completed(list, "b", "t1", 100, kKeep)) << "another device's";
  // Adding at 1,101 first ages out a's pair, leaving only b's.
  remember_completed(list, {"b", "t2", 1'101}, 1'101, kKeep);
  EXPECT_EQ(list, (std::vector<CompletedReceive>{{"b", "t2", 1'101}})) << "the old pair went";

  // One device fills its share: its oldest pairs go, the other device's stay.
  for (std::size_t i = 0; i < kMaxCompletedPerDevice + 5; ++i) {
    // 1,005 pairs of a: the cap drops a0 to a4, leaving b's pair and 1,000 of a's, 1,001 in all.
    remember_completed(list, {"a", "a" + std::to_string(i), 1'200}, 1'200, kKeep);
  }
  EXPECT_EQ(list.size(), kMaxCompletedPerDevice + 1);
  EXPECT_TRUE(was_completed(list, "b", "t2", 1'200, kKeep));
  EXPECT_FALSE(was_completed(list, "a", "a4", 1'200, kKeep));
  EXPECT_TRUE(was_completed(list, "a", "a5", 1'200, kKeep));

  // All of them together: the oldest go.
  for (std::size_t i = 0; i < kMaxCompleted; ++i) {
    // Starting from 1,001 pairs, 10,000 more make 11,001, so the 1,001 oldest go: b's and all of
    // a's, though none is yet old at 1,300. That leaves d0 as the oldest kept.
    remember_completed(list, {"d" + std::to_string(i), "t", 1'300}, 1'300, kKeep);
  }
  EXPECT_EQ(list.size(), kMaxCompleted);
  EXPECT_FALSE(was_completed(list, "b", "t2", 1'300, kKeep));
  EXPECT_TRUE(was_completed(list, "d0", "t", 1'300, kKeep));
}

TEST(CompletedReceives, PersistsOnlyWhenAsked) {
  platform::TestDir dir;
  {
    CompletedReceives saved;
    saved.open(dir.path(), kKeep, true);
    ASSERT_TRUE(saved.add("a", "t1", 100).ok());
    EXPECT_TRUE(saved.contains("a", "t1", 200));
  }
  CompletedReceives read;
  read.open(dir.path(), kKeep, true);
  EXPECT_TRUE(read.contains("a", "t1", 200));
  // 1,101 is more than kKeep after the pair's time of 100.
  EXPECT_FALSE(read.contains("a", "t1", 1'101));

  platform::TestDir other;
  {
    CompletedReceives memory_only;
    memory_only.open(other.path(), kKeep, false);
    ASSERT_TRUE(memory_only.add("a", "t1", 100).ok());
    EXPECT_TRUE(memory_only.contains("a", "t1", 200));
  }
  // A memory-only record leaves no file behind.
  EXPECT_FALSE(platform::entry_exists(other / kCompletedFileName));
}

}  // namespace
}  // namespace vq::transfer
