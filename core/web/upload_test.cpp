/*
 * End-to-end tests of browser uploads through a TestServer. Each test sends raw HTTP bytes and
 * then checks the reply, the saved files, the upload rows, every published state and that the
 * temporary folder is gone. Where the server must be watched mid-upload, a client thread or raw
 * socket does the sending while engines().run_until drives the node on the test thread until a
 * condition holds. Free space is fixed through the TestServer constructor where the 507 arithmetic
 * must be exact.
 */
#include "core/web/upload.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <variant>

#include "core/storage/filenames.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/web/http_server.h"
#include "core/web/test_server.h"

namespace vq::web {
namespace {

namespace fs = std::filesystem;
using api::WebUploadState;
using testing::Reply;
using testing::TestServer;

// Builds the head of a POST to the server's upload path with an absolute target. Each header in
// `headers` must end in "\r\n", and the caller appends any body after the blank line.
std::string post(const TestServer& server, std::string_view query, std::string_view headers) {
  return "POST " + server.base() + "/upload" + std::string(query) + " HTTP/1.1\r\n" +
         std::string(headers) + "\r\n";
}

std::string length(std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; }

TEST(Upload, SavesBodiesUnderTheirNames) {
  // Saved names embed the local date, so the expected names are built from the same text.
  const std::string date = storage::local_date_text();
  const std::string iphone =
      "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)\r\n";
  const std::string android = "User-Agent: Mozilla/5.0 (Linux; Android 14; Pixel 8)\r\n";
  struct Case {
    std::string what;
    std::string query;
    std::string headers;
    std::string body;  // sent right after the head
    std::string saved;
    std::string content;
  };
  // The empty-name case expects three underscores: the "__" separator followed by the "_" that an
  // empty name becomes. With a length of 3, the six-byte body is saved as its first three bytes.
  const Case cases[] = {
      {"plain", "?name=a.txt&size=3", length(3), "abc", "web__" + date + "__a.txt", "abc"},
      {"from an iPhone", "?name=photo.jpg", iphone + length(2), "hi",
       "web_iphone__" + date + "__photo.jpg", "hi"},
      {"Android names Linux too", "?name=n.txt", android + length(1), "x",
       "web_android__" + date + "__n.txt", "x"},
      {"no query", "", length(1), "z", "web__" + date + "__file", "z"},
      {"a bad escape is no name", "?name=%ZZ.txt", length(1), "q", "web__" + date + "__file", "q"},
      {"empty name", "?name=", length(1), "e", "web__" + date + "___", "e"},
      {"a path gives its last part", "?name=a%2Fb.txt", length(1), "1", "web__" + date + "__b.txt",
       "1"},
      {"climbing with backslashes", "?name=..%5C..%5Cc.txt", length(1), "2",
       "web__" + date + "__c.txt", "2"},
      {"any other content type", "?name=d.bin",
       "Content-Type: application/x-www-form-urlencoded\r\n" + length(1), "d",
       "web__" + date + "__d.bin", "d"},
      {"empty body", "?name=empty.txt", length(0), "", "web__" + date + "__empty.txt", ""},
      {"bytes past the length are dropped", "?name=cut.txt", length(3), "abcdef",
       "web__" + date + "__cut.txt", "abc"},
      {"markup and controls in the name", "?name=%3Cb%3E%07.txt", length(1), "m",
       "web__" + date + "___b__.txt", "m"},
      {"a name that reorders itself", "?name=photo%E2%80%AEgpj%C2%9B.exe", length(1), "r",
       "web__" + date + "__photo_gpj_.exe", "r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server per case keeps saved_files() and uploads() down to this one upload, so no
    // taken-name suffix appears.
    TestServer server;
    Reply reply = server.exchange(post(server, c.query, c.headers) + c.body);
    EXPECT_EQ(reply.status(), "200 OK");
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    EXPECT_EQ(reply.body(), "{\"saved\":\"" + c.saved + "\"}");
    const std::map<std::string, std::string> expected = {{c.saved, c.content}};
    EXPECT_EQ(server.saved_files(), expected);
    ASSERT_EQ(server.uploads().size(), 1u);
    const api::WebUpload row = server.uploads()[0];
    EXPECT_EQ(row.state, WebUploadState::kDone);
    EXPECT_EQ(row.received, row.size);
    EXPECT_EQ(row.from, "127.0.0.1");
    EXPECT_EQ(row.path, (server.downloads() / c.saved).string());
    // Nothing is left of the upload's temporary folder.
    EXPECT_FALSE(fs::exists(transfer::partial_root(server.downloads())));
  }
}

TEST(Upload, ATakenNameGetsTheNextSuffixAndNothingIsReplaced) {
  TestServer server;
  const std::string base = "web__" + storage::local_date_text() + "__photo";
  fs::create_directories(server.downloads());
  // A file already holds the first name, so the uploads take __2 and __3 before the extension and
  // "mine" stays untouched.
  std::ofstream(server.downloads() / (base + ".jpg")) << "mine";
  for (const char* body : {"one", "two"}) {
    Reply reply = server.exchange(post(server, "?name=photo.jpg", length(3)) + body);
    EXPECT_EQ(reply.status(), "200 OK");
  }
  const std::map<std::string, std::string> expected = {
      {base + ".jpg", "mine"}, {base + "__2.jpg", "one"}, {base + "__3.jpg", "two"}};
  EXPECT_EQ(server.saved_files(), expected);
}

TEST(Upload, ContinueIsAnsweredFirst) {
  TestServer server;
  Reply reply =
      server.exchange(post(server, "?name=c.txt", length(2) + "Expect: 100-Continue\r\n") + "ok");
  EXPECT_TRUE(reply.bytes.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"))
      << reply.bytes;
}

// A client that sees an upload's row end may tell its user where the file went; by then the
// browser has its whole answer too. Once the row has ended the engine is left standing, so the
// browser can read only what was sent before.
TEST(Upload, TheRowEndsOnlyOnceTheBrowserHasItsAnswer) {
  struct Case {
    std::string what;
    std::string body;  // of the three bytes the head announces
    bool close_early = false;
    std::string status;
    WebUploadState state;
  };
  const Case cases[] = {
      {"saved", "abc", false, "200 OK", WebUploadState::kDone},
      {"cut off", "a", true, "500 Internal Server Error", WebUploadState::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server;
    // A raw socket lets the test half-close the connection; in the cut-off case only one of the
    // three bytes arrives before the write side shuts.
    const int fd = testing::connect_to(server.port());
    ASSERT_TRUE(testing::send_all(fd, post(server, "?name=o.txt", length(3)) + c.body));
    if (c.close_early) ::shutdown(fd, SHUT_WR);
    // The engine runs only until the published row leaves kActive. read_to_end then returns only
    // what the server sent before finish() ended the row, so the status check proves the answer
    // was already out.
    server.engines().run_until([&] {
      const std::vector<api::WebReceiveState>& states = server.published();
      return !states.empty() && !states.back().uploads.empty() &&
             states.back().uploads[0].state != WebUploadState::kActive;
    });
    const Reply reply = testing::read_to_end(fd);
    ::close(fd);
    EXPECT_EQ(reply.status(), c.status);
    EXPECT_EQ(server.published().back().uploads[0].state, c.state);
  }
}

TEST(Upload, RefusalsComeBeforeAnyRow) {
  struct Case {
    std::string what;
    std::string headers;
    std::string status;
    std::string body;
    bool folder_blocked = false;
  };
  // Listed in the order the checks run. A form without a length still gets 415, chunked with a
  // length still gets 411, the blocked folder's 500 comes before any space check, and a length of
  // 2^62 bytes fails that space check.
  const Case cases[] = {
      {"a form, whose framing is not the file",
       length(3) + "Content-Type: multipart/form-data; boundary=------x\r\n",
       "415 Unsupported Media Type", std::string(kFormRefused)},
      {"a form without a length", "Content-Type: Multipart/Form-Data\r\n",
       "415 Unsupported Media Type", std::string(kFormRefused)},
      {"no length", "", "411 Length Required", "The browser didn't say how big the file is."},
      {"chunked, even with a length", length(3) + "Transfer-Encoding: gzip, Chunked\r\n",
       "411 Length Required", "The browser didn't say how big the file is."},
      {"an unreadable length", "Content-Length: 0x10\r\n", "411 Length Required",
       "The browser didn't say how big the file is."},
      {"more than any disk holds", length(std::size_t{1} << 62), "507 Insufficient Storage",
       "Not enough free disk space on the receiving device."},
      {"the download folder cannot be made", length(3), "500 Internal Server Error",
       "Can't create the download folder: Not a directory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestServer server;
    if (c.folder_blocked) {
      // A plain file where a folder is needed makes creating Downloads below it fail with "Not a
      // directory".
      std::ofstream(server.engine().dir / "plain-file") << "x";
      server.node()->store.lock()->config.download_dir =
          (server.engine().dir / "plain-file" / "Downloads").native();
    }
    // The body follows the head, so the refusal is answered with those bytes still unread.
    Reply reply = server.exchange(post(server, "?name=r.txt", c.headers) + "abc");
    EXPECT_EQ(reply.status(), c.status);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body(), c.body);
    EXPECT_TRUE(server.uploads().empty());
    // Every published state is checked, not only the last, because a refused upload must never
    // have had a row.
    for (const api::WebReceiveState& state : server.published()) {
      EXPECT_TRUE(state.uploads.empty());  // no client heard of it
    }
    EXPECT_TRUE(server.saved_files().empty());
  }
}

TEST(Upload, NoSessionAnyMoreIsUnavailable) {
  TestServer server;
  // The session is stopped before admit() runs, so admit() meets an ended session and answers with
  // the unavailable refusal.
  server.session()->stop(false);
  HttpRequest request;
  request.content_length = 3;
  const asio::ip::tcp::endpoint peer(asio::ip::make_address_v4("127.0.0.1"), 5000);
  // admit() is called directly with a default CancelToken, since only its decision is under test.
  std::variant<HttpResponse, Upload> admitted =
      Upload::admit(server.session(), request, peer, "name=late.txt", async::CancelToken());
  ASSERT_TRUE(std::holds_alternative<HttpResponse>(admitted));
  EXPECT_EQ(std::get<HttpResponse>(admitted),
            refusal(kStatusUnavailable, "Receiving has stopped."));
  EXPECT_TRUE(server.uploads().empty());
  EXPECT_EQ(server.folder()->owed(), 0U) << "the refused upload's claim ended with it";
}

// A connection that sends the head of a 10-byte upload and 4 bytes of it, and then what
// `then` does; the reply it gets back.
struct PartialUpload {
  std::atomic<bool> done = false;
  Reply reply;
  std::thread client;

  // The client runs on its own thread because the engine only makes progress while the test thread
  // sits in run_until; `done` tells finish() when the reply is in.
  PartialUpload(TestServer& server, const std::function<void(int)>& then) {
    const std::string head = post(server, "?name=part.txt", length(10));
    client = std::thread([this, head, then, port = server.port()] {
      const int fd = testing::connect_to(port);
      testing::send_all(fd, head + "1234");
      then(fd);
      reply = testing::read_to_end(fd);
      ::close(fd);
      done = true;
    });
  }
  void finish(TestServer& server) {
    server.engines().run_until([&] { return done.load(); });
    client.join();
  }
};

// True once the single row has counted exactly `received` bytes. With 4, it means the head and the
// first four body bytes have been read.
bool holds_row_at(TestServer& server, std::uint64_t received) {
  auto rows = server.uploads();
  return rows.size() == 1 && rows[0].received == received;
}

TEST(Upload, BodiesThatEndEarly) {
  struct Case {
    std::string what;
    std::function<void(int)> then;
    std::string status;
    std::string body;
    WebUploadState state;
    bool stop_with_uploads = false;
  };
  const Case cases[] = {
      {"the browser closes", [](int fd) { ::shutdown(fd, SHUT_WR); }, "500 Internal Server Error",
       "the connection was lost", WebUploadState::kFailed},
      {"the browser goes quiet", [](int) {}, "500 Internal Server Error",
       "the browser stopped sending", WebUploadState::kFailed},
      {"the receiving device cancels", [](int) {}, "409 Conflict",
       "Canceled on the receiving device.", WebUploadState::kCanceled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A 200 ms idle limit makes the quiet case fail quickly. The cancel case keeps the default, so
    // the stop, not the idle timer, ends the upload.
    TestServer server([&](node::Tuning& t) {
      if (!c.stop_with_uploads) t.web_idle_limit = std::chrono::milliseconds(200);
    });
    PartialUpload upload(server, c.then);
    server.engines().run_until([&] { return holds_row_at(server, 4); });
    // Stopping with uploads cancels the running one, so the reply becomes 409 and the row
    // kCanceled.
    if (c.stop_with_uploads) server.session()->stop(true);
    upload.finish(server);
    EXPECT_EQ(upload.reply.status(), c.status);
    EXPECT_EQ(upload.reply.body(), c.body);
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(server.uploads()[0].state, c.state);
    // Only a failed row carries an error, and it matches the text the browser was sent.
    if (c.state == WebUploadState::kFailed) {
      EXPECT_EQ(server.uploads()[0].error, c.body);
    }
    // In every case the four received bytes are neither saved nor left in the temporary folder.
    EXPECT_TRUE(server.saved_files().empty());
    EXPECT_FALSE(fs::exists(transfer::partial_root(server.downloads())));
  }
}

TEST(Upload, FreeSpaceCountsEveryUploadInProgress) {
  // The volume's free space as the folder reads it: fixed, since other tests running beside
  // this one write and delete files on the real volume.
  constexpr std::uint64_t kFree = 4 * transfer::kFreeSpaceMargin;
  TestServer server(nullptr, [](const fs::path&) -> Result<std::uint64_t> { return kFree; });
  // Each alone fits with the margin; the two together do not.
  const std::uint64_t half = kFree / 2;
  // With Expect: 100-continue the first client sends only the head and waits, so its upload stays
  // active and keeps its claim without any body arriving.
  const std::string head = post(server, "?name=big", length(half) + "Expect: 100-continue\r\n");
  std::atomic<bool> first_done = false;
  std::atomic<int> first_fd = -1;
  std::thread first([&] {
    first_fd = testing::connect_to(server.port());
    testing::send_all(first_fd, head);
    testing::read_to_end(first_fd);
    first_done = true;
  });
  // The second request goes in only after the first one's row exists and its space is counted.
  server.engines().run_until([&] { return server.uploads().size() == 1; });
  Reply refused = server.exchange(head);
  EXPECT_EQ(refused.status(), "507 Insufficient Storage");
  // Once the first is gone, the second alone is taken.
  ::shutdown(first_fd, SHUT_RDWR);
  server.engines().run_until([&] { return first_done.load(); });
  first.join();
  ::close(first_fd);
  server.engines().run_until(
      [&] { return server.session()->lock_for_testing()->active_uploads.empty(); });
  Reply accepted;
  server.on_connection([&](int fd) {
    testing::send_all(fd, head);
    char buf[64];
    // Only the first reply bytes are read; a 100 Continue there means admit() took the upload.
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    accepted.bytes.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  });
  EXPECT_TRUE(accepted.bytes.starts_with("HTTP/1.1 100 Continue")) << accepted.bytes;
}

TEST(Upload, FreeSpaceCountsWhatPeerReceivesAreStillOwed) {
  TestServer server(nullptr, [](const fs::path&) -> Result<std::uint64_t> {
    return transfer::kFreeSpaceMargin + 10;
  });
  // A peer's receive was admitted for 8 bytes and has written 3 of them: 5 are left.
  std::optional<transfer::SpaceClaim> receive = server.folder()->claim_room(server.downloads(), 8);
  ASSERT_TRUE(receive);
  receive->written(3);
  // The peer's claim leaves 5 bytes owed. With margin + 10 free, a 6-byte upload needs margin + 11
  // and is refused, while a 5-byte one needs exactly margin + 10 and fits.
  Reply refused = server.exchange(post(server, "?name=a", length(6)) + "123456");
  EXPECT_EQ(refused.status(), "507 Insufficient Storage");
  EXPECT_EQ(refused.body(), "Not enough free disk space on the receiving device.");
  EXPECT_TRUE(server.uploads().empty());
  Reply taken = server.exchange(post(server, "?name=b", length(5)) + "12345");
  EXPECT_EQ(taken.status(), "200 OK");
  EXPECT_EQ(server.folder()->owed(), 5U) << "the upload's claim ended with it";
}

TEST(Upload, RefusedBodiesAreDrainedUpToTheirBudget) {
  // A five-minute time limit leaves the byte budget as the only thing that ends the drain.
  TestServer server([](node::Tuning& t) { t.web_drain_limit = std::chrono::minutes(5); });
  std::uint64_t sent = 0;
  std::string reply_head;
  server.on_connection([&](int fd) {
    // There is no Content-Length, so the 411 refusal is written before any body is sent.
    testing::send_all(fd, post(server, "?name=x", ""));
    // The refusal comes at once, before the body.
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    reply_head.assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::string chunk(64 * 1024, 'd');
    while (sent < 4 * kMaxDrainBytes && testing::send_all(fd, chunk)) sent += chunk.size();
  });
  EXPECT_TRUE(reply_head.starts_with("HTTP/1.1 411 Length Required")) << reply_head;
  // Read up to the budget, then closed; what the kernel buffers on the way comes on top.
  EXPECT_GE(sent, kMaxDrainBytes);
  EXPECT_LT(sent, 2 * kMaxDrainBytes);
}

TEST(Upload, RefusedBodiesAreDrainedForALimitedTime) {
  // With a 100 ms limit and a client that sends four body bytes and then waits, the server closes
  // once the time runs out, and read_to_end returns the 411.
  TestServer server([](node::Tuning& t) { t.web_drain_limit = std::chrono::milliseconds(100); });
  Reply reply = Reply{};
  server.on_connection([&](int fd) {
    testing::send_all(fd, post(server, "?name=x", "") + "some");
    reply = testing::read_to_end(fd);  // ends once the server gives up draining
  });
  EXPECT_EQ(reply.status(), "411 Length Required");
}

}  // namespace
}  // namespace vq::web
