/*
 * Runs the actions against a FakeEngine with two devices, a and b, driving each coroutine to
 * completion with testing::run. Each test then reads the recorded requests and the App to check
 * stepping with wraparound, the history retry, the single mark-read and the conversion of paths to
 * absolute ones.
 */
#include "cli/tui/actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/tui/test_app.h"

namespace vq::tui {
namespace {

using testing::FakeEngine;
using testing::peer;

class Actions : public ::testing::Test {
 protected:
  Actions() { app_.peers = {peer("a", "Ann"), peer("b", "Bob")}; }

  void open(std::string id) { testing::run(open_conversation(app_, std::move(id), effects_)); }
  void step(int by) { testing::run(switch_conversation(app_, by, effects_)); }

  App app_;
  FakeEngine engine_;
  Effects effects_ = engine_.effects();
};

// The targets are everyone, a, b. From the unlisted "gone" the step counts from index 0, so +1
// lands on a and -1 wraps to b.
TEST_F(Actions, StepsThroughConversationsAndWrapsAround) {
  step(+1);
  EXPECT_EQ(app_.current, "a");
  step(+1);
  EXPECT_EQ(app_.current, "b");
  step(+1);
  EXPECT_EQ(app_.current, "everyone");
  step(-1);
  EXPECT_EQ(app_.current, "b");
  app_.current = "gone";  // a device that left the list
  step(+1);
  EXPECT_EQ(app_.current, "a");
  app_.current = "gone";
  step(-1);
  EXPECT_EQ(app_.current, "b");
}

// The failed open leaves "a" unloaded and the next open asks again. Opening "everyone" adds its
// own request, and the third open of "a" asks for nothing, which makes three history requests with
// requests[1] being a's.
TEST_F(Actions, HistoryIsAskedForUntilItLoads) {
  engine_.answer = [](const api::Request&) { return Result<api::Reply>(Status::error("busy")); };
  app_.scroll = 7;
  open("a");
  EXPECT_EQ(app_.scroll, 0u);
  EXPECT_FALSE(app_.conversations.contains("a"));
  EXPECT_FALSE(app_.status) << "a failed history is silent";
  engine_.answer = [](const api::Request&) {
    return Result<api::Reply>(api::Reply{api::Reply::History{}});
  };
  open("a");
  open("everyone");
  open("a");
  EXPECT_EQ(engine_.types(), (std::vector<std::string>{"history", "history", "history"}));
  const auto& asked = std::get<api::Request::History>(engine_.requests[1].value);
  EXPECT_EQ(asked.conv, "a");
  EXPECT_EQ(asked.limit, 500u);
}

TEST_F(Actions, OpeningMarksReadOnceWhenThereIsAnUnreadCount) {
  app_.conversations["a"] = {};
  app_.unread["a"] = 3;
  open("a");
  // The second open finds no unread count, and "a" is preloaded, so the only request is one
  // mark_read.
  open("a");
  ASSERT_EQ(engine_.types(), std::vector<std::string>{"mark_read"});
  EXPECT_EQ(std::get<api::Request::MarkRead>(engine_.requests[0].value).conv, "a");
  EXPECT_FALSE(app_.unread.contains("a"));
}

TEST_F(Actions, SendingAttachmentsMakesEveryPathAbsolute) {
  app_.current = "a";
  // The absolute path stays as it is, the relative one gets the working directory in front, and
  // "./w/" loses its dot and trailing slash.
  app_.attachments = {"/x/y", "rel/z", "./w/"};
  testing::run(send_attachments(app_, effects_));
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(std::get<api::Request::SendFiles>(engine_.requests.at(0).value).paths,
            (std::vector<std::string>{"/x/y", cwd + "/rel/z", cwd + "/w"}));
  EXPECT_FALSE(app_.status) << "the transfer shows through its events";
}

TEST(ErrorSuffix, AddsTheErrorAfterAColon) {
  EXPECT_EQ(error_suffix(std::nullopt), std::nullopt);
  EXPECT_EQ(error_suffix("disk full"), ": disk full");
}

}  // namespace
}  // namespace vq::tui
