#include "core/web/http_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/web/client_limits.h"
#include "core/web/http_request.h"
#include "core/web/page.h"
#include "core/web/test_server.h"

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
    asio::post(server.engines().io(), [&] { server.session()->stop(false); });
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

TEST(HttpServer, SilentConnectionsAreClosedAtTheFirstByteLimit) {
  TestServer server([](node::Tuning& t) {
    t.web_first_byte_limit = std::chrono::milliseconds(100);
    t.web_head_limit = std::chrono::minutes(10);
  });
  Reply reply;
  server.on_connection([&](int fd) { reply = testing::read_to_end(fd); });
  EXPECT_EQ(reply.bytes, "");
}

TEST(HttpServer, AHeadHasSecondsByDefault) {
  // Long limits let idle connections hold their places for long between newcomers.
  const node::Tuning defaults;
  EXPECT_LE(defaults.web_first_byte_limit, std::chrono::seconds(5));
  EXPECT_LE(defaults.web_head_limit, std::chrono::seconds(10));
}

// Connections the test holds open until it ends, unless the server closes them.
struct IdleConnections {
  std::vector<int> fds;
  ~IdleConnections() {
    for (int fd : fds) ::close(fd);
  }
};

TEST(HttpServer, IdleConnectionsCannotDenyABrowser) {
  // Only a newcomer closes an idle connection here.
  TestServer server([](node::Tuning& t) {
    t.web_first_byte_limit = std::chrono::minutes(10);
    t.web_head_limit = std::chrono::minutes(10);
  });
  // Eight addresses fill every place, none needing the token.
  IdleConnections idle;
  for (int host = 2; idle.fds.size() < kMaxConnections; ++host) {
    const std::string from = "127.0.0." + std::to_string(host);
    for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i)
      idle.fds.push_back(testing::connect_to(server.port(), from.c_str()));
  }
  // The server accepts in the order of connecting: the browser comes after all of them.
  EXPECT_EQ(server.exchange("GET " + server.base() + " HTTP/1.1\r\n\r\n").status(), "200 OK");
  // The oldest idle connection of the busiest address made room.
  EXPECT_EQ(server.read_while_serving(idle.fds[0]).bytes, "");
  // Full again, and an upload with the right token is taken as well.
  idle.fds.push_back(testing::connect_to(server.port(), "127.0.0.2"));
  Reply upload = server.exchange("POST " + server.base() +
                                 "/upload?name=a.txt HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(upload.status(), "200 OK");
  EXPECT_EQ(server.saved_files().size(), 1u);
}

TEST(HttpServer, ANewcomerFromAFullAddressClosesItsOldestIdleConnection) {
  TestServer server([](node::Tuning& t) {
    t.web_first_byte_limit = std::chrono::minutes(10);
    t.web_head_limit = std::chrono::minutes(10);
  });
  IdleConnections idle;
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i)
    idle.fds.push_back(testing::connect_to(server.port()));
  EXPECT_EQ(server.exchange("GET " + server.base() + " HTTP/1.1\r\n\r\n").status(), "200 OK");
  EXPECT_EQ(server.read_while_serving(idle.fds[0]).bytes, "");
}

TEST(HttpServer, BusyConnectionsAreCappedPerAddress) {
  TestServer server;
  // Uploads under way, each waiting for the rest of its body, hold their places.
  IdleConnections uploads;
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i) {
    const int fd = testing::connect_to(server.port());
    testing::send_all(fd, "POST " + server.base() +
                              "/upload?name=u.txt HTTP/1.1\r\nContent-Length: 10\r\n\r\n1234");
    uploads.fds.push_back(fd);
  }
  server.engines().run_until([&] {
    const std::vector<api::WebUpload> rows = server.uploads();
    return rows.size() == kMaxConnectionsPerAddress &&
           std::all_of(rows.begin(), rows.end(),
                       [](const api::WebUpload& r) { return r.received == 4; });
  });
  // One more from the same address is closed unanswered, however it asks.
  Reply refused = server.exchange("GET " + server.base() + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(refused.bytes, "");
  // Their places come free as the server sees them closed.
  for (int fd : uploads.fds) ::shutdown(fd, SHUT_RDWR);
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    served = server.exchange("GET " + server.base() + " HTTP/1.1\r\n\r\n").status() == "200 OK";
  }
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace vq::web
