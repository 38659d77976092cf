/*
 * Tests WebSession's state changes on their own, without real connections. Each test sets up or
 * inspects SessionState directly through lock_for_testing. It then checks the web_receive states
 * published on the node's events, either through TestServer, whose session is already started, or
 * through a subscription taken before the call.
 */
#include "core/web/session_state.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/web/test_server.h"

namespace vq::web {
namespace {

using api::WebReceiveState;
using api::WebUpload;
using api::WebUploadState;
using testing::TestServer;
using Engine = node::testing::TestEngine;

// The session is constructed but never opened, so session_cancel is absent and stop must neither
// publish nor create a token.
TEST(WebSession, StopWithoutSessionDoesNothing) {
  node::testing::TestEngines engines;
  Engine& engine = engines.add("alpha");
  auto session =
      std::make_shared<WebSession>(engine.node, std::make_shared<transfer::DownloadFolder>());
  auto events = engine.node->events.subscribe();
  session->stop(true);
  EXPECT_TRUE(testing::take_published(events).empty());
  EXPECT_FALSE(session->lock_for_testing()->session_cancel);
}

// Stop with cancel_uploads while an upload is active must end the session at once and turn the row
// from active to canceled.
TEST(WebSession, StopWithCancelEndsRunningUploadsAsCanceled) {
  TestServer server;
  {
    auto web = server.session()->lock_for_testing();
    // The upload's token is a child of the session's, so cancelling the session must reach it.
    web->active_uploads.emplace("u", web->session_cancel->child());
    web->receive_state.uploads.push_back(
        WebUpload{"u", "a", 5, 1, WebUploadState::kActive, {}, {}, "10.0.0.2"});
  }
  // The token is taken out before stop, because ending the session forgets active_uploads, and
  // this copy is the only way left to observe it.
  async::CancelToken upload = server.session()->lock_for_testing()->active_uploads.at("u");
  server.session()->stop(true);
  EXPECT_TRUE(upload.is_cancelled());
  const WebReceiveState last = server.published().back();
  EXPECT_FALSE(last.running);
  EXPECT_EQ(last.uploads.at(0).state, WebUploadState::kCanceled);
}

// With a one-hour window, publish_web_state at the start sets last_publish, so both progress
// updates fall inside the window. They publish nothing new and leave one delayed publish pending,
// while the row already holds the latest count of 20.
TEST(WebSession, ProgressIsPublishedAtMostOncePerWindow) {
  TestServer server([](node::Tuning& t) { t.web_publish_delay = std::chrono::hours(1); });
  server.session()->lock_for_testing()->receive_state.uploads.push_back(
      WebUpload{"u", "a", 100, 0, WebUploadState::kActive, {}, {}, "10.0.0.2"});
  server.session()->publish_web_state();
  const std::size_t before = server.published().size();
  server.session()->update_upload_progress("u", 10);
  server.session()->update_upload_progress("u", 20);
  EXPECT_EQ(server.published().size(), before);
  EXPECT_TRUE(server.session()->lock_for_testing()->publish_pending);
  EXPECT_EQ(server.uploads().at(0).received, 20u);
}

// A zero delay puts every update outside the window, so each of the three publishes at once, even
// the one for an id with no row.
TEST(WebSession, ProgressAfterTheWindowIsPublishedAtOnce) {
  TestServer server([](node::Tuning& t) { t.web_publish_delay = std::chrono::milliseconds(0); });
  server.session()->lock_for_testing()->receive_state.uploads.push_back(
      WebUpload{"u", "a", 100, 0, WebUploadState::kActive, {}, {}, "10.0.0.2"});
  const std::size_t before = server.published().size();
  server.session()->update_upload_progress("u", 10);
  server.session()->update_upload_progress("u", 20);
  server.session()->update_upload_progress("gone", 30);  // no row: publishes all the same
  ASSERT_EQ(server.published().size(), before + 3);
  EXPECT_EQ(server.published().back().uploads.at(0).received, 20u);
}

// last_publish an hour ahead makes the elapsed time negative, inside the 30 ms window, so both
// updates only schedule the delayed publish. That publish, run by the engine, sends the row as it
// is then, 20 and not 10.
TEST(WebSession, TheDelayedPublishCarriesTheLatestProgress) {
  TestServer server([](node::Tuning& t) { t.web_publish_delay = std::chrono::milliseconds(30); });
  server.session()->lock_for_testing()->receive_state.uploads.push_back(
      WebUpload{"u", "a", 100, 0, WebUploadState::kActive, {}, {}, "10.0.0.2"});
  server.session()->lock_for_testing()->last_publish =
      std::chrono::steady_clock::now() + std::chrono::hours(1);
  server.session()->update_upload_progress("u", 10);
  server.session()->update_upload_progress("u", 20);
  server.engines().run_until(
      [&] { return !server.session()->lock_for_testing()->publish_pending; });
  EXPECT_EQ(server.published().back().uploads.at(0).received, 20u);
}

// Rows a (active), b (done), c (failed), d (done) with limit 2: b and c, the two oldest finished
// rows, go, leaving a and d. Three active rows with limit 1 all stay, since active rows are never
// removed.
TEST(WebSession, PruningDropsTheOldestFinishedRows) {
  auto row = [](std::string id, WebUploadState state) {
    return WebUpload{std::move(id), "n", 1, 0, state, {}, {}, "x"};
  };
  const auto active = WebUploadState::kActive;
  const auto done = WebUploadState::kDone;
  std::vector<WebUpload> rows = {row("a", active), row("b", done),
                                 row("c", WebUploadState::kFailed), row("d", done)};
  prune_finished_uploads(rows, 2);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "a");
  EXPECT_EQ(rows[1].id, "d");
  std::vector<WebUpload> all_active(3, row("x", active));
  prune_finished_uploads(all_active, 1);
  EXPECT_EQ(all_active.size(), 3u);
}

}  // namespace
}  // namespace vq::web
