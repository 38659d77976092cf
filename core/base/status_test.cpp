/*
 * Tests the ok Status, cause chains, errno mapping, and the VQ_ASSIGN_OR_RETURN macro over Result.
 */
#include "core/base/status.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/base/result.h"

namespace vq {
namespace {

TEST(Status, OkIsCheapAndSaysOk) {
  Status s;
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(s.to_string(), "ok");
  EXPECT_EQ(s.cause(), nullptr);
}

TEST(Status, ChainJoinsCausesAndKeepsKind) {
  Status inner = Status::io(ErrorKind::kInvalidData, "bad frame length");
  // Each wrap keeps the kind of what it wraps, so the outermost still reports kInvalidData.
  Status outer = inner.wrap("bad frame").wrap("session ended");
  EXPECT_EQ(outer.to_string(), "session ended: bad frame: bad frame length");
  EXPECT_EQ(outer.text(), "session ended");
  EXPECT_EQ(outer.kind(), ErrorKind::kInvalidData);
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->text(), "bad frame");
}

TEST(Status, OsErrorsKeepNumberAndKind) {
  Status s = Status::os(ENOENT);
  EXPECT_EQ(s.kind(), ErrorKind::kNotFound);
  EXPECT_EQ(s.os_error(), ENOENT);
  // Expects the platform's strerror text for ENOENT.
  EXPECT_EQ(s.to_string(), "No such file or directory");
  EXPECT_EQ(Status::os(EIO).kind(), ErrorKind::kOs);
}

Result<int> half(int n) {
  if (n % 2 != 0) return Status::error("odd");
  return n / 2;
}

Status quarter(int n, int& out) {
  // For 8: half(8) is 4, then half(4) is 2 into out; for 6: half(6) is 3, half(3) fails and
  // quarter returns the "odd" status.
  VQ_ASSIGN_OR_RETURN(int h, half(n));
  VQ_ASSIGN_OR_RETURN(out, half(h));
  return Status();
}

TEST(Result, CarriesValueOrError) {
  int out = 0;
  EXPECT_TRUE(quarter(8, out).ok());
  EXPECT_EQ(out, 2);
  EXPECT_EQ(quarter(6, out).to_string(), "odd");
  Result<int> r = half(3);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.status().text(), "odd");
}

}  // namespace
}  // namespace vq
