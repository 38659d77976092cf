/*
 * Checks ReceiveLines against hand-built states. Each test starts from an empty state and feeds
 * finished_lines successive upload lists, then compares the lines, the progress text and the
 * active count.
 */
#include "cli/receive_lines.h"

#include <gtest/gtest.h>

namespace vq::cli {
namespace {

using api::WebReceiveState;
using api::WebUpload;
using S = api::WebUploadState;

// Every row has size 2048 and comes from the same address. received defaults to 0.
WebUpload row(std::string id, std::string name, S state, std::uint64_t received = 0,
              std::optional<std::string> error = std::nullopt) {
  return WebUpload{std::move(id), std::move(name),  2048,          received, state,
                   std::nullopt,  std::move(error), "192.168.1.20"};
}

// A state with one URL on port 8080 and the given uploads.
WebReceiveState with(std::vector<WebUpload> uploads) {
  return WebReceiveState{true, false, 8080, {"http://192.168.1.5:8080/abcde"}, std::move(uploads)};
}

TEST(ReceiveLines, FinishedUploadsAreReportedOnce) {
  ReceiveLines lines(with({}));
  EXPECT_EQ(lines.finished_lines(with({row("1", "a.jpg", S::kActive, 1024)})),
            std::vector<std::string>{});
  const std::vector<std::string> first = {
      "\xE2\x9C\x93 a.jpg (2.0 KB) from 192.168.1.20",
      "\xE2\x9C\x97 b.txt: failed",
      "\xE2\x9C\x97 c.txt: disk full",
      "\xE2\x9C\x97 d.txt: canceled",
  };
  // Size 2048 is shown as 2.0 KB. A failed upload without an error shows "failed", and one with an
  // error shows that error.
  EXPECT_EQ(lines.finished_lines(with(
                {row("1", "a.jpg", S::kDone, 2048), row("2", "b.txt", S::kFailed),
                 row("3", "c.txt", S::kFailed, 0, "disk full"), row("4", "d.txt", S::kCanceled)})),
            first);
  // Shown again later, and in another order: nothing new.
  EXPECT_EQ(
      lines.finished_lines(with({row("4", "d.txt", S::kCanceled), row("1", "a.jpg", S::kDone)})),
      std::vector<std::string>{});
}

TEST(ReceiveLines, ProgressShowsTheFirstActiveUpload) {
  ReceiveLines lines(with({}));
  EXPECT_EQ(lines.progress_line(), std::nullopt);
  EXPECT_EQ(lines.active_count(), 0u);
  lines.finished_lines(with({row("0", "old.txt", S::kDone), row("1", "a.jpg", S::kActive, 1024),
                             row("2", "b.jpg", S::kActive), row("3", "c.jpg", S::kActive)}));
  // a.jpg is the first active upload, with 1024 of 2048 received. b.jpg and c.jpg make "+2 more",
  // and the done old.txt is not counted.
  EXPECT_EQ(lines.progress_line(), "\xE2\xAC\x87 a.jpg  1.0 KB / 2.0 KB (+2 more)");
  EXPECT_EQ(lines.active_count(), 3u);
  // Once the list holds only c.jpg, it becomes the first active upload: 5 B received, with no
  // "more" suffix.
  lines.finished_lines(with({row("3", "c.jpg", S::kActive, 5)}));
  EXPECT_EQ(lines.progress_line(), "\xE2\xAC\x87 c.jpg  5 B / 2.0 KB");
}

TEST(ReceiveLines, BrowserTextsAreMadeSafeForTheTerminal) {
  ReceiveLines lines(with({}));
  // The name carries an escape sequence and the error a bell character. Neither byte may reach the
  // output.
  auto shown = lines.finished_lines(with({row("1", "evil\x1b[2J.txt", S::kFailed, 0, "bad\x07")}));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].find('\x1b'), std::string::npos);
  EXPECT_EQ(shown[0].find('\x07'), std::string::npos);
}

}  // namespace
}  // namespace vq::cli
