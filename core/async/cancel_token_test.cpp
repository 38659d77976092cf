/*
 * Tests CancelToken's tree. Cancelling reaches descendants but never parents or siblings. A child
 * of a cancelled token starts cancelled. Waiters are woken, including those of a child token that
 * no longer exists. Aborting a waiting coroutine leaves the token untouched.
 */
#include "core/async/cancel_token.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/async/test_support.h"

namespace vq::async {
namespace {

using testing::settle;
using testing::start;

TEST(CancelToken, ParentReachesDescendantsButNotTheOtherWay) {
  CancelToken root;
  CancelToken left = root.child();
  CancelToken leaf = left.child();
  CancelToken right = root.child();
  std::optional<CancelToken> dropped = root.child();
  CancelToken copy = left;
  dropped.reset();  // a dead child must not be reached when the root is cancelled

  copy.cancel();
  EXPECT_TRUE(left.is_cancelled());
  EXPECT_TRUE(leaf.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());
  EXPECT_FALSE(right.is_cancelled());

  root.cancel();
  EXPECT_TRUE(right.is_cancelled());
  // A second cancel is a no-op and the token stays cancelled.
  root.cancel();
  EXPECT_TRUE(root.is_cancelled());
}

TEST(CancelToken, ChildOfACancelledTokenStartsCancelled) {
  CancelToken root;
  root.cancel();
  EXPECT_TRUE(root.child().is_cancelled());
}

TEST(CancelToken, CancelledWakesEveryWaiterIncludingThoseOfChildren) {
  asio::io_context io;
  CancelToken root;
  auto on_root = start(io, root.cancelled());
  // The wait holds its own reference to the child's state, so the child stays in root's list and
  // is still woken by root.cancel().
  auto on_child = start(io, root.child().cancelled());  // the temporary child dies at once
  settle(io);
  EXPECT_FALSE(on_root->done);
  EXPECT_FALSE(on_child->done);

  root.cancel();
  settle(io);
  EXPECT_TRUE(on_root->done);
  EXPECT_TRUE(on_child->done);
  EXPECT_FALSE(on_root->error);
  EXPECT_FALSE(on_child->error);

  // The flag stays set, so a wait started later completes at once without error.
  auto late = start(io, root.cancelled());
  settle(io);
  EXPECT_TRUE(late->done);
  EXPECT_FALSE(late->error);
}

TEST(CancelToken, CancellingTheWaiterLeavesTheToken) {
  asio::io_context io;
  CancelToken token;
  auto waiting = start(io, token.cancelled());
  settle(io);
  waiting->cancel_now();
  settle(io);
  EXPECT_TRUE(waiting->aborted());
  // Aborting the wait does not cancel the token.
  EXPECT_FALSE(token.is_cancelled());
}

}  // namespace
}  // namespace vq::async
