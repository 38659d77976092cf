#include "core/web/http_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/web/client_limits.h"
#include "core/web/http_request.h"
#include "core/web/page.h"
#include "core/web/test_server.h"
#include "core/web/web_session.h"

namespace vq::web {
namespace {

using testing::Reply;
using testing::TestServer;

TEST(HttpServer, RoutesByMethodAndPath) {
  TestServer server;
  const std::string b = server.base();
  const std::string page = upload_page("alpha", b);
  struct Case {
    std::string request_line;
    std::string status;  // empty: closed without a reply
  };
  const Case cases[] = {
      {"GET " + b + " HTTP/1.1", "200 OK"},
      {"GET " + b + "/ HTTP/1.1", "200 OK"},
      {"GET " + b + "?x=1 HTTP/1.1", "200 OK"},
      {"HEAD " + b + " HTTP/1.1", "200 OK"},
      {"GET " + b, "200 OK"},  // no protocol word
      {"GET " + b + " HTTP/1.0 extra words", "200 OK"},
      {"GET " + b + "// HTTP/1.1", "404 Not Found"},
      {"GET /" + std::string(b.size() - 1, 'Z') + " HTTP/1.1", "404 Not Found"},
      {"get " + b + " HTTP/1.1", "404 Not Found"},
      {"POST " + b + " HTTP/1.1", "404 Not Found"},
      {"GET " + b + "/upload HTTP/1.1", "404 Not Found"},
      {"PUT " + b + "/upload HTTP/1.1", "404 Not Found"},
      {"GET  " + b + " HTTP/1.1", "404 Not Found"},  // two spaces: an empty target
      {"GET /favicon.ico HTTP/1.1", "404 Not Found"},
      {"GET", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line);
    Reply reply = server.exchange(c.request_line + "\r\nHost: x\r\n\r\n");
    EXPECT_EQ(reply.status(), c.status);
    if (c.status == "200 OK") {
      EXPECT_EQ(reply.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(reply.body(), page);  // HEAD included
      EXPECT_EQ(reply.header("Content-Length"), std::to_string(page.size()));
    } else if (!c.status.empty()) {
      EXPECT_EQ(reply.body(), not_found_page());
    } else {
      EXPECT_EQ(reply.bytes, "");
    }
    if (!c.status.empty()) {
      EXPECT_EQ(reply.header("Connection"), "close");
    }
  }
}

TEST(HttpServer, PageShowsTheDisplayNameEscaped) {
  TestServer server;
  server.node()->store.lock()->config.display_name = "<b>Ann & \"Bo\"'s</b>";
  Reply reply = server.exchange("GET " + server.base() + " HTTP/1.1\r\n\r\n");
  EXPECT_NE(reply.body().find("Send files to &lt;b&gt;Ann &amp; &quot;Bo&quot;&#39;s&lt;/b&gt;"),
            std::string::npos);
  EXPECT_EQ(reply.body().find("<b>Ann"), std::string::npos);
}

TEST(HttpServer, HeadsThatNeverEndAreDropped) {
  TestServer server;
  const std::string get = "GET " + server.base() + " HTTP/1.1\r\n";
  // 16384 bytes of header lines without a blank line, then one more byte.
  std::string lines = get;
  while (lines.size() < kMaxHeadBytes) lines += "X-Filler: " + std::string(60, 'f') + "\r\n";
  lines.resize(kMaxHeadBytes);
  EXPECT_EQ(server.exchange(lines + "y").bytes, "");
  // A blank line in the same read as that byte is still found.
  std::string fits = get;
  while (fits.size() < kMaxHeadBytes - 4) fits += "X";
  fits.resize(kMaxHeadBytes - 3);
  EXPECT_EQ(server.exchange(fits + "\r\n\r\n").status(), "200 OK");
  // Not UTF-8.
  EXPECT_EQ(server.exchange(get + "X-Name: \xff\xfe\r\n\r\n").bytes, "");
}

TEST(HttpServer, HeadByteByByteAndSplitBlankLine) {
  TestServer server;
  const std::string request = "GET " + server.base() + " HTTP/1.1\r\nHost: x\r\n\r\n";
  Reply reply;
  server.on_connection([&](int fd) {
    for (char c : request) testing::send_all(fd, std::string(1, c));
    reply = testing::read_to_end(fd);
  });
  EXPECT_EQ(reply.status(), "200 OK");
}

TEST(HttpServer, SlowHeadIsClosedAtItsLimit) {
  TestServer server([](node::Tuning& t) { t.web_head_limit = std::chrono::milliseconds(200); });
  Reply reply;
  server.on_connection([&](int fd) {
    testing::send_all(fd, "GET " + server.base() + " HTTP/1.1\r\n");
    reply = testing::read_to_end(fd);  // the server gives up, the test waits for that
  });
  EXPECT_EQ(reply.bytes, "");
}

TEST(HttpServer, StoppingTheSessionClosesHeadsInProgress) {
  TestServer server;
  Reply reply;
  server.on_connection([&](int fd) {
    testing::send_all(fd, "GET " + server.base() + " HTTP/1.1\r\n");
    // The engine's thread stops the session once this connection counts.
    asio::post(server.engines().io(), [&] { web_receive_stop(*server.node(), false); });
    reply = testing::read_to_end(fd);
  });
  EXPECT_EQ(reply.bytes, "");
}

TEST(HttpServer, WrongPageAddressesAreThrottledPerAddress) {
  TestServer server;
  const std::string right = "GET " + server.base() + " HTTP/1.1\r\n\r\n";
  // Paths that cannot be a guess of the token do not count.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(server.exchange("GET /favicon.ico HTTP/1.1\r\n\r\n").status(), "404 Not Found");
  }
  EXPECT_EQ(server.exchange(right).status(), "200 OK");
  for (int i = 0; i < kWrongPathBurst; ++i) {
    EXPECT_EQ(server.exchange("GET /zzzzz HTTP/1.1\r\n\r\n").status(), "404 Not Found");
  }
  // The burst is spent: this address is refused for a while, the right path included.
  EXPECT_EQ(server.exchange(right).status(), "429 Too Many Requests");
  EXPECT_EQ(server.exchange("GET /zzzzz HTTP/1.1\r\n\r\n").status(), "429 Too Many Requests");
}

TEST(HttpServer, ConnectionsAreCappedPerAddress) {
  TestServer server;
  std::vector<int> held;
  server.on_connection([&](int first) {
    // Connections that send nothing hold their places.
    held.push_back(::dup(first));
    for (std::size_t i = 1; i < kMaxConnectionsPerAddress; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(server.port());
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      held.push_back(fd);
    }
  });
  // One more from the same address is closed unanswered, however it asks.
  Reply refused = server.exchange("GET " + server.base() + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(refused.bytes, "");
  // Their places come free as the server sees them closed.
  for (int fd : held) ::close(fd);
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    served = server.exchange("GET " + server.base() + " HTTP/1.1\r\n\r\n").status() == "200 OK";
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace vq::web
