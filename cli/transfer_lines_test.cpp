/*
 * Checks the exact lines that progress_text and outcome_text produce for each transfer state, and
 * that control bytes in foreign texts never reach the output. transfer() builds a snapshot with a
 * fixed id and label, so each case sets only the state, the byte counts and, where needed, the
 * rate or the error.
 */
#include "cli/transfer_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vq::cli {
namespace {

api::TransferSnapshot transfer(api::TransferState state, std::uint64_t done, std::uint64_t total) {
  api::TransferSnapshot t;
  t.tid = "t1";
  t.label = "photos";
  t.state = state;
  t.done_bytes = done;
  t.total_bytes = total;
  return t;
}

TEST(TransferLines, Progress) {
  using S = api::TransferState;
  struct Case {
    api::TransferSnapshot t;
    const char* line;
  };
  // 1536 of 3 MiB floors to 0%, and a bps of 655360 shows as 640 KB/s.
  api::TransferSnapshot active = transfer(S::kActive, 1536, 3 * 1024 * 1024);
  active.bps = 655360;
  // 2 of 3 bytes gives 200 / 3, which rounds down to 66%.
  api::TransferSnapshot interrupted = transfer(S::kInterrupted, 2, 3);
  interrupted.error = "connection reset";
  // A queued transfer with a total of 0 shows 100%, and every state other than waiting and
  // interrupted, done included, falls through to the size-and-rate text.
  const Case cases[] = {
      {active, "\xE2\xAC\x86 photos \xE2\x86\x92 Ann    0%  1.5 KB / 3.0 MB \xC2\xB7 640 KB/s"},
      {transfer(S::kWaiting, 0, 10),
       "\xE2\xAC\x86 photos \xE2\x86\x92 Ann    0%  waiting for the other side to accept"},
      {interrupted,
       "\xE2\xAC\x86 photos \xE2\x86\x92 Ann   66%  interrupted (connection reset), will "
       "resume"},
      {transfer(S::kInterrupted, 0, 3),
       "\xE2\xAC\x86 photos \xE2\x86\x92 Ann    0%  interrupted (), will resume"},
      {transfer(S::kQueued, 0, 0),
       "\xE2\xAC\x86 photos \xE2\x86\x92 Ann  100%  0 B / 0 B \xC2\xB7 0 B/s"},
      {transfer(S::kDone, 10, 10),
       "\xE2\xAC\x86 photos \xE2\x86\x92 Ann  100%  10 B / 10 B \xC2\xB7 0 B/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_text(c.t, "Ann"), c.line);
}

TEST(TransferLines, Outcomes) {
  using S = api::TransferState;
  api::TransferSnapshot rejected = transfer(S::kRejected, 0, 10);
  rejected.error = "declined";
  EXPECT_EQ(outcome_text(transfer(S::kDone, 2048, 2048), "Ann"),
            "\xE2\x9C\x93 Sent photos to Ann (2.0 KB)");
  EXPECT_EQ(outcome_text(rejected, "Ann"), "\xE2\x9C\x97 Rejected: declined");
  // With no error text, a failure line ends right after the colon.
  EXPECT_EQ(outcome_text(transfer(S::kFailed, 0, 1), "Ann"), "\xE2\x9C\x97 Failed: ");
  EXPECT_EQ(outcome_text(transfer(S::kCanceled, 0, 1), "Ann"), "\xE2\x9C\x97 Canceled: ");
  // None of the states that go on yields an outcome line.
  for (S s : {S::kQueued, S::kConnecting, S::kWaiting, S::kActive, S::kInterrupted}) {
    EXPECT_EQ(outcome_text(transfer(s, 0, 1), "Ann"), std::nullopt);
  }
}

// The label, the device's name and the error text come from files and other devices.
TEST(TransferLines, ForeignTextsCannotControlTheTerminal) {
  api::TransferSnapshot t = transfer(api::TransferState::kFailed, 0, 1);
  t.label = "a\x1b]0;x\x07.txt";
  t.error = "peer says \x1b[2J";
  // The two lines are joined so one search covers both; outcome_text can be dereferenced because
  // kFailed always returns a text.
  std::string lines = progress_text(t, "Ann\x1b[31m") + *outcome_text(t, "Ann\x1b[31m");
  EXPECT_EQ(lines.find('\x1b'), std::string::npos) << lines;
  EXPECT_EQ(lines.find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace vq::cli
