#include "core/web/web_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/node/sockets.h"
#include "core/web/test_server.h"

namespace vq::web {
namespace {

using api::WebReceiveState;
using api::WebUpload;
using api::WebUploadState;
using testing::TestServer;
using Engine = node::testing::TestEngine;

TEST(WebSession, StartTwiceKeepsPortAndTokenAndPublishesBoth) {
  TestServer server;
  const std::string token = server.node()->web.lock()->url_token;
  Result<WebReceiveState> again = web_receive_start(server.node(), server.folder());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->running);
  EXPECT_EQ(again->port, server.port());
  EXPECT_EQ(server.node()->web.lock()->url_token, token);
  EXPECT_EQ(server.node()->web.lock()->generation, 1u);
  ASSERT_EQ(server.published().size(), 2u);
  EXPECT_EQ(server.published().back(), *again);
  for (const std::string& url : again->urls) {
    EXPECT_TRUE(url.ends_with(":" + std::to_string(server.port()) + "/" + token)) << url;
  }
}

TEST(WebSession, StopWithoutSessionDoesNothing) {
  node::testing::TestEngines engines;
  Engine& engine = engines.add("alpha");
  auto events = engine.node->events.subscribe();
  web_receive_stop(*engine.node, true);
  EXPECT_TRUE(testing::take_published(events).empty());
  EXPECT_FALSE(engine.node->web.lock()->session_cancel);
}

TEST(WebSession, StopEndsTheSessionAndANewOneGetsANewToken) {
  TestServer server;
  const std::string old_token = server.node()->web.lock()->url_token;
  web_receive_stop(*server.node(), false);  // no upload runs: at once
  WebReceiveState stopped = server.published().back();
  EXPECT_FALSE(stopped.running);
  EXPECT_FALSE(stopped.draining);
  EXPECT_EQ(stopped.port, server.port());  // the last addresses stay shown
  // The listener is closed.
  server.engines().run_until([&] {
    Result<asio::ip::tcp::acceptor> again =
        node::bind_listener(server.engines().io().get_executor(), server.port());
    return again.ok();
  });

  Result<WebReceiveState> next = web_receive_start(server.node(), server.folder());
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->running);
  EXPECT_TRUE(next->uploads.empty());
  EXPECT_NE(server.node()->web.lock()->url_token, old_token);
  EXPECT_EQ(server.node()->web.lock()->generation, 2u);
}

TEST(WebSession, BusyPortsAreSkipped) {
  node::testing::TestEngines engines;
  Result<asio::ip::tcp::acceptor> busy = node::bind_listener(engines.io().get_executor(), 0);
  ASSERT_TRUE(busy.ok());
  const std::uint16_t taken = busy->local_endpoint().port();
  Engine& engine = engines.add("alpha", [&](node::NodeOptions& o) {
    o.tuning.web_ports = {taken, taken, taken, taken, 0};
  });
  Result<WebReceiveState> started =
      web_receive_start(engine.node, std::make_shared<transfer::DownloadFolder>());
  ASSERT_TRUE(started.ok());
  EXPECT_NE(started->port, taken);
  EXPECT_NE(started->port, 0);
}

TEST(WebSession, ABindFailureOfEveryPortFailsTheStart) {
  node::testing::TestEngines engines;
  Result<asio::ip::tcp::acceptor> busy = node::bind_listener(engines.io().get_executor(), 0);
  ASSERT_TRUE(busy.ok());
  const std::uint16_t taken = busy->local_endpoint().port();
  Engine& engine = engines.add("alpha", [&](node::NodeOptions& o) {
    o.tuning.web_ports = {taken, taken, taken, taken, taken};
  });
  auto events = engine.node->events.subscribe();
  Result<WebReceiveState> started =
      web_receive_start(engine.node, std::make_shared<transfer::DownloadFolder>());
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.status().to_string().starts_with("could not start the web server: "))
      << started.status().to_string();
  EXPECT_TRUE(testing::take_published(events).empty());
  EXPECT_FALSE(engine.node->web.lock()->session_cancel);
}

TEST(WebSession, ADrainingStopWaitsForTheUploadThenEnds) {
  TestServer server;
  std::atomic<bool> done = false;
  std::atomic<bool> go_on = false;
  testing::Reply reply;
  std::thread client([&] {
    const int fd = testing::connect_to(server.port());
    testing::send_all(fd, "POST " + server.base() +
                              "/upload?name=d.txt HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc");
    go_on.wait(false);
    testing::send_all(fd, "def");
    reply = testing::read_to_end(fd);
    ::close(fd);
    done = true;
  });
  server.engines().run_until([&] {
    auto rows = server.uploads();
    return rows.size() == 1 && rows[0].received == 3;
  });
  web_receive_stop(*server.node(), false);
  EXPECT_TRUE(server.published().back().draining);
  EXPECT_TRUE(server.published().back().running);
  // The page still works while draining.
  EXPECT_EQ(server.exchange("GET " + server.base() + " HTTP/1.1\r\n\r\n").status(), "200 OK");
  go_on = true;
  go_on.notify_one();
  server.engines().run_until([&] { return done.load() && !server.published().back().running; });
  client.join();
  EXPECT_EQ(reply.status(), "200 OK");
  const WebReceiveState last = server.published().back();
  EXPECT_FALSE(last.draining);
  ASSERT_EQ(last.uploads.size(), 1u);
  EXPECT_EQ(last.uploads[0].state, WebUploadState::kDone);
  EXPECT_FALSE(server.node()->web.lock()->session_cancel);
}

TEST(WebSession, AStartWhileDrainingKeepsTheSession) {
  TestServer server;
  server.node()->web.lock()->active_uploads.emplace("u", async::CancelToken());
  web_receive_stop(*server.node(), false);
  EXPECT_TRUE(server.published().back().draining);
  Result<WebReceiveState> again = web_receive_start(server.node(), server.folder());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->draining);
  EXPECT_TRUE(again->running);
  // A settle task of this session that comes late finds it no longer draining.
  server.node()->web.lock()->active_uploads.clear();
  server.engines().run(upload_settle_task(server.node(), 1));
  EXPECT_TRUE(server.node()->web.lock()->receive_state.running);
}

TEST(WebSession, StopWithCancelEndsRunningUploadsAsCanceled) {
  TestServer server;
  {
    auto web = server.node()->web.lock();
    web->active_uploads.emplace("u", web->session_cancel->child());
    web->receive_state.uploads.push_back(
        WebUpload{"u", "a", 5, 1, WebUploadState::kActive, {}, {}, "10.0.0.2"});
  }
  async::CancelToken upload = server.node()->web.lock()->active_uploads.at("u");
  web_receive_stop(*server.node(), true);
  EXPECT_TRUE(upload.is_cancelled());
  const WebReceiveState last = server.published().back();
  EXPECT_FALSE(last.running);
  EXPECT_EQ(last.uploads.at(0).state, WebUploadState::kCanceled);
}

TEST(WebSession, ProgressIsPublishedAtMostOncePerWindow) {
  TestServer server([](node::Tuning& t) { t.web_publish_delay = std::chrono::hours(1); });
  server.node()->web.lock()->receive_state.uploads.push_back(
      WebUpload{"u", "a", 100, 0, WebUploadState::kActive, {}, {}, "10.0.0.2"});
  publish_web_state(*server.node());
  const std::size_t before = server.published().size();
  update_upload_progress(server.node(), "u", 10);
  update_upload_progress(server.node(), "u", 20);
  EXPECT_EQ(server.published().size(), before);
  EXPECT_TRUE(server.node()->web.lock()->publish_pending);
  EXPECT_EQ(server.uploads().at(0).received, 20u);
}

TEST(WebSession, ProgressAfterTheWindowIsPublishedAtOnce) {
  TestServer server([](node::Tuning& t) { t.web_publish_delay = std::chrono::milliseconds(0); });
  server.node()->web.lock()->receive_state.uploads.push_back(
      WebUpload{"u", "a", 100, 0, WebUploadState::kActive, {}, {}, "10.0.0.2"});
  const std::size_t before = server.published().size();
  update_upload_progress(server.node(), "u", 10);
  update_upload_progress(server.node(), "u", 20);
  update_upload_progress(server.node(), "gone", 30);  // no row: publishes all the same
  ASSERT_EQ(server.published().size(), before + 3);
  EXPECT_EQ(server.published().back().uploads.at(0).received, 20u);
}

TEST(WebSession, TheDelayedPublishCarriesTheLatestProgress) {
  TestServer server([](node::Tuning& t) { t.web_publish_delay = std::chrono::milliseconds(30); });
  server.node()->web.lock()->receive_state.uploads.push_back(
      WebUpload{"u", "a", 100, 0, WebUploadState::kActive, {}, {}, "10.0.0.2"});
  server.node()->web.lock()->last_publish =
      std::chrono::steady_clock::now() + std::chrono::hours(1);
  update_upload_progress(server.node(), "u", 10);
  update_upload_progress(server.node(), "u", 20);
  server.engines().run_until([&] { return !server.node()->web.lock()->publish_pending; });
  EXPECT_EQ(server.published().back().uploads.at(0).received, 20u);
}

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
