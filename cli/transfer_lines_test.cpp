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
  api::TransferSnapshot active = transfer(S::kActive, 1536, 3 * 1024 * 1024);
  active.bps = 655360;
  api::TransferSnapshot interrupted = transfer(S::kInterrupted, 2, 3);
  interrupted.error = "connection reset";
  const Case cases[] = {
      {active,
       "\r\x1b[2K\xE2\xAC\x86 photos \xE2\x86\x92 Ann    0%  1.5 KB / 3.0 MB \xC2\xB7 640 KB/s"},
      {transfer(S::kWaiting, 0, 10),
       "\r\x1b[2K\xE2\xAC\x86 photos \xE2\x86\x92 Ann    0%  waiting for the other side to accept"},
      {interrupted,
       "\r\x1b[2K\xE2\xAC\x86 photos \xE2\x86\x92 Ann   66%  interrupted (connection reset), will "
       "resume"},
      {transfer(S::kInterrupted, 0, 3),
       "\r\x1b[2K\xE2\xAC\x86 photos \xE2\x86\x92 Ann    0%  interrupted (), will resume"},
      {transfer(S::kQueued, 0, 0),
       "\r\x1b[2K\xE2\xAC\x86 photos \xE2\x86\x92 Ann  100%  0 B / 0 B \xC2\xB7 0 B/s"},
      {transfer(S::kDone, 10, 10),
       "\r\x1b[2K\xE2\xAC\x86 photos \xE2\x86\x92 Ann  100%  10 B / 10 B \xC2\xB7 0 B/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_line(c.t, "Ann"), c.line);
}

TEST(TransferLines, Outcomes) {
  using S = api::TransferState;
  api::TransferSnapshot rejected = transfer(S::kRejected, 0, 10);
  rejected.error = "declined";
  EXPECT_EQ(outcome_line(transfer(S::kDone, 2048, 2048), "Ann"),
            "\r\x1b[2K\xE2\x9C\x93 Sent photos to Ann (2.0 KB)\n");
  EXPECT_EQ(outcome_line(rejected, "Ann"), "\r\x1b[2K\xE2\x9C\x97 Rejected: declined\n");
  EXPECT_EQ(outcome_line(transfer(S::kFailed, 0, 1), "Ann"), "\r\x1b[2K\xE2\x9C\x97 Failed: \n");
  EXPECT_EQ(outcome_line(transfer(S::kCanceled, 0, 1), "Ann"),
            "\r\x1b[2K\xE2\x9C\x97 Canceled: \n");
  for (S s : {S::kQueued, S::kConnecting, S::kWaiting, S::kActive, S::kInterrupted}) {
    EXPECT_EQ(outcome_line(transfer(s, 0, 1), "Ann"), std::nullopt);
  }
}

// The label, the device's name and the error text come from files and other devices.
TEST(TransferLines, ForeignTextsCannotControlTheTerminal) {
  api::TransferSnapshot t = transfer(api::TransferState::kFailed, 0, 1);
  t.label = "a\x1b]0;x\x07.txt";
  t.error = "peer says \x1b[2J";
  std::string lines = progress_line(t, "Ann\x1b[31m") + *outcome_line(t, "Ann\x1b[31m");
  // Only the two controls of each line's own redraw remain.
  std::size_t escapes = 0;
  for (char c : lines) escapes += c == '\x1b' ? 1 : 0;
  EXPECT_EQ(escapes, 2u) << lines;
  EXPECT_EQ(lines.find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace vq::cli
