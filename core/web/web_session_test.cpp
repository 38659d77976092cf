/*
 * Tests web_receive_start and WebSession::stop, mostly through a TestServer that has already
 * started one session on a test engine and records every state the session publishes. Starting a
 * running session again must keep its listener, token and generation yet publish once more; a stop
 * must close the listener, so the port can be bound again, and a later start must draw a new token
 * and generation. Busy entries of tuning.web_ports are skipped, and a start where every entry is
 * busy fails without publishing or leaving a cancel token. A stop during an upload drains: the
 * session stays running until that upload ends.
 */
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

// A browser upload session on `engine`, not started.
std::shared_ptr<WebSession> session_of(const Engine& engine) {
  // Each call makes its own DownloadFolder, so two sessions built here never write into the same
  // folder object.
  return std::make_shared<WebSession>(engine.node, std::make_shared<transfer::DownloadFolder>());
}

// The TestServer's own start is the first publish, so the second start makes two; it finds the
// session running and takes the refresh path, which is why generation stays 1 and the token is
// unchanged.
TEST(WebSession, StartTwiceKeepsPortAndTokenAndPublishesBoth) {
  TestServer server;
  const std::string token = server.session()->lock_for_testing()->url_token;
  Result<WebReceiveState> again = web_receive_start(server.session());
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->running);
  EXPECT_EQ(again->port, server.port());
  EXPECT_EQ(server.session()->lock_for_testing()->url_token, token);
  EXPECT_EQ(server.session()->lock_for_testing()->generation, 1u);
  ASSERT_EQ(server.published().size(), 2u);
  EXPECT_EQ(server.published().back(), *again);
  // Every listed address must point at the same listener and page, e.g. port 47821 gives an
  // address ending in ":47821/" followed by the token.
  for (const std::string& url : again->urls) {
    EXPECT_TRUE(url.ends_with(":" + std::to_string(server.port()) + "/" + token)) << url;
  }
}

TEST(WebSession, StopEndsTheSessionAndANewOneGetsANewToken) {
  TestServer server;
  const std::string old_token = server.session()->lock_for_testing()->url_token;
  server.session()->stop(false);  // no upload runs: at once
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

  // After a stop the start takes the bind path again: a fresh token, generation 2, and no upload
  // rows left over from the old session.
  Result<WebReceiveState> next = web_receive_start(server.session());
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->running);
  EXPECT_TRUE(next->uploads.empty());
  EXPECT_NE(server.session()->lock_for_testing()->url_token, old_token);
  EXPECT_EQ(server.session()->lock_for_testing()->generation, 2u);
}

// Binding port 0 lets the system pick a free port; `busy` holds it for the whole test, so the four
// copies in web_ports each fail to bind and the final 0 succeeds with a real port.
TEST(WebSession, BusyPortsAreSkipped) {
  node::testing::TestEngines engines;
  Result<asio::ip::tcp::acceptor> busy = node::bind_listener(engines.io().get_executor(), 0);
  ASSERT_TRUE(busy.ok());
  const std::uint16_t taken = busy->local_endpoint().port();
  Engine& engine = engines.add("alpha", [&](node::NodeOptions& o) {
    o.tuning.web_ports = {taken, taken, taken, taken, 0};
  });
  Result<WebReceiveState> started = web_receive_start(session_of(engine));
  ASSERT_TRUE(started.ok());
  EXPECT_NE(started->port, taken);
  EXPECT_NE(started->port, 0);
}

// With every entry busy, the loop ends without a listener; the start fails before open() is
// reached, so nothing is published and session_cancel stays empty.
TEST(WebSession, ABindFailureOfEveryPortFailsTheStart) {
  node::testing::TestEngines engines;
  Result<asio::ip::tcp::acceptor> busy = node::bind_listener(engines.io().get_executor(), 0);
  ASSERT_TRUE(busy.ok());
  const std::uint16_t taken = busy->local_endpoint().port();
  Engine& engine = engines.add("alpha", [&](node::NodeOptions& o) {
    o.tuning.web_ports = {taken, taken, taken, taken, taken};
  });
  auto session = session_of(engine);
  // Subscribing before the start means any publish during the failed start would show up in
  // take_published.
  auto events = engine.node->events.subscribe();
  Result<WebReceiveState> started = web_receive_start(session);
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.status().to_string().starts_with("could not start the web server: "))
      << started.status().to_string();
  EXPECT_TRUE(testing::take_published(events).empty());
  EXPECT_FALSE(session->lock_for_testing()->session_cancel);
}

// The request announces 6 bytes but sends only "abc", so the upload stays open; waiting until the
// row shows 3 bytes received makes sure the stop happens mid-upload and must drain rather than
// end.
TEST(WebSession, ADrainingStopWaitsForTheUploadThenEnds) {
  TestServer server;
  std::atomic<bool> done = false;
  std::atomic<bool> go_on = false;
  testing::Reply reply;
  std::thread client([&] {
    const int fd = testing::connect_to(server.port());
    testing::send_all(fd, "POST " + server.base() +
                              "/upload?name=d.txt HTTP/1.1\r\nContent-Length: 6\r\n\r\nabc");
    // Blocks the client thread until the main thread sets go_on and notifies, holding the upload
    // at 3 of 6 bytes.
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
  server.session()->stop(false);
  EXPECT_TRUE(server.published().back().draining);
  EXPECT_TRUE(server.published().back().running);
  // The page still works while draining.
  EXPECT_EQ(server.exchange("GET " + server.base() + " HTTP/1.1\r\n\r\n").status(), "200 OK");
  go_on = true;
  go_on.notify_one();
  // Both conditions are polled because the reply reaches the client thread and the session's
  // ending is published on the engines' side, in no fixed order.
  server.engines().run_until([&] { return done.load() && !server.published().back().running; });
  client.join();
  EXPECT_EQ(reply.status(), "200 OK");
  const WebReceiveState last = server.published().back();
  EXPECT_FALSE(last.draining);
  ASSERT_EQ(last.uploads.size(), 1u);
  EXPECT_EQ(last.uploads[0].state, WebUploadState::kDone);
  EXPECT_FALSE(server.session()->lock_for_testing()->session_cancel);
}

// The placeholder entry "u" makes stop(false) see a running upload and drain; the start then
// clears draining, and a late settle task for generation 1, run after the entry is removed, must
// leave the session running.
TEST(WebSession, AStartWhileDrainingKeepsTheSession) {
  TestServer server;
  server.session()->lock_for_testing()->active_uploads.emplace("u", async::CancelToken());
  server.session()->stop(false);
  EXPECT_TRUE(server.published().back().draining);
  Result<WebReceiveState> again = web_receive_start(server.session());
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->draining);
  EXPECT_TRUE(again->running);
  // A settle task of this session that comes late finds it no longer draining.
  server.session()->lock_for_testing()->active_uploads.clear();
  server.engines().run(WebSession::upload_settle_task(server.session(), 1));
  EXPECT_TRUE(server.session()->lock_for_testing()->receive_state.running);
}

}  // namespace
}  // namespace vq::web
