/*
 * Tests the client end of the service link by driving the service side of a socket pair by hand:
 * ServiceLinkTest starts a link on one end and reads or writes the other end, and settle runs
 * every ready handler so each step's effects can be seen before the checks. Request lines, id
 * matching, pushed events, unreadable lines, the ways a link ends and the writer's end are all
 * checked through service_request and the event receiver. ConnectServiceTest listens at a data
 * directory's socket under a test XDG_RUNTIME_DIR and answers the hello with a script, covering
 * connect_service's success and its failures.
 */
#include "ipc/service_client.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/local/connect_pair.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <string>
#include <vector>

#include "core/api/record_test_util.h"
#include "core/async/test_support.h"
#include "core/platform/scoped_env.h"
#include "core/platform/test_dir.h"
#include "ipc/line_reader.h"
#include "ipc/service_socket.h"

namespace vq::ipc {
namespace {

using api::Event;
using api::Reply;
using api::Request;
using api::Role;
using api::Snapshot;
using api::UpdateStatus;
using Socket = asio::local::stream_protocol::socket;
using Started = async::testing::Started<Result<Reply>>;
using async::testing::settle;
using async::testing::start;

// Wraps a log text as the client event that a pushed log line turns into, for comparing with what
// the receiver yields.
ClientEvent log_event(std::string text) { return ClientEvent{Event{Event::Log{std::move(text)}}}; }

// A link whose service end the test drives by hand.
class ServiceLinkTest : public ::testing::Test {
 protected:
  // The link is started and settled once, so both tasks are already waiting on the socket and the
  // queue when a test's first step runs.
  ServiceLinkTest() {
    Socket client(io_);
    asio::local::connect_pair(client, service_);
    link_ = start_link(std::move(client));
    settle(io_);
  }

  // Starts the request and settles, so its line is written and any answer already on the socket is
  // read before the caller looks; the returned Started shows whether and how it finished.
  std::shared_ptr<Started> request(Request r) {
    auto started = start(io_, service_request(link_.client, std::move(r)));
    settle(io_);
    return started;
  }

  // The service writes `text`, then every ready handler runs.
  void say(std::string_view text) {
    // A blocking write on the service end; the client's reader only runs inside settle.
    asio::write(service_, asio::buffer(text));
    settle(io_);
  }

  // What the client has written that the service has not read yet.
  std::string heard() {
    // available() counts only bytes already in the socket, so the read never blocks, and the
    // result is empty when the client wrote nothing.
    std::string out(service_.available(), '\0');
    if (!out.empty()) asio::read(service_, asio::buffer(out));
    return out;
  }

  // Drains the receiver without waiting: try_recv yields nullopt once the channel holds nothing
  // more.
  std::vector<ClientEvent> events() {
    std::vector<ClientEvent> out;
    while (std::optional<ClientEvent> e = link_.events.try_recv()) out.push_back(*std::move(e));
    return out;
  }

  // Gives the error text, or "(no error)" for a success or a missing value, so a mismatch shows in
  // the failing expectation itself.
  static std::string error_of(const Started& r) {
    EXPECT_TRUE(r.done);
    return r.value && !r.value->ok() ? r.value->status().to_string() : "(no error)";
  }

  // Declared first so it is destroyed last, after the socket and the link that use it.
  asio::io_context io_;
  Socket service_{io_};
  ServiceLink link_;
};

// Three requests from one link get ids 1, 2 and 3 in call order, each on its own line, and the
// twenty-digit history limit is written out in full.
TEST_F(ServiceLinkTest, WritesEachRequestAsOneLineWithIdsFromOne) {
  request(Request{Request::Hello{Role::kCli}});
  request(Request{Request::ConnectLink{}});
  request(Request{Request::History{"everyone", 18446744073709551615u}});
  EXPECT_EQ(heard(),
            "{\"id\":1,\"req\":{\"type\":\"hello\",\"role\":\"cli\"}}\n"
            "{\"id\":2,\"req\":{\"type\":\"connect_link\"}}\n"
            "{\"id\":3,\"req\":{\"type\":\"history\",\"conv\":\"everyone\","
            "\"limit\":18446744073709551615}}\n");
}

// Answers come back as 3, an unknown 99, then 1: each completes only its own request, the unknown
// id is ignored, and request 2 waits for its own line. A second answer for id 2 finds no waiter
// and changes nothing, and the pushed log afterwards still arrives, so none of these lines ended
// the reader.
TEST_F(ServiceLinkTest, MatchesAnswersByIdInAnyOrder) {
  auto first = request(Request{Request::ForgetUnusedPeers{true}});
  auto second = request(Request{Request::MarkRead{"everyone"}});
  auto third = request(Request{Request::SendMessage{"everyone", "hi"}});
  say("{\"id\":3,\"err\":\"Bob is not reachable right now\"}\n"
      "{\"id\":99,\"ok\":{\"type\":\"ok\"}}\n"
      "{\"id\":1,\"ok\":{\"type\":\"count\",\"count\":3}}\n");
  EXPECT_FALSE(second->done);
  say("{\"id\":2,\"ok\":{\"type\":\"ok\"}}\n{\"id\":2,\"err\":\"late\"}\n");

  ASSERT_TRUE(first->done && first->value->ok());
  EXPECT_EQ(**first->value, Reply{Reply::Count{3}});
  ASSERT_TRUE(second->done && second->value->ok());
  EXPECT_EQ(**second->value, Reply{Reply::Ok{}});
  EXPECT_EQ(error_of(*third), "Bob is not reachable right now");
  say("{\"event\":{\"type\":\"log\",\"message\":\"still here\"}}\n");
  EXPECT_EQ(events(), std::vector<ClientEvent>{log_event("still here")});
}

// Log events, ui items and update statuses share one channel and come out in the order of their
// lines.
TEST_F(ServiceLinkTest, DeliversPushedItemsInLineOrder) {
  UpdateStatus checking;
  checking.checking = true;
  say("{\"event\":{\"type\":\"log\",\"message\":\"a\"}}\n{\"ui\":\"show_receive\"}\n"
      "{\"update\":{\"checking\":true}}\n{\"event\":{\"type\":\"log\",\"message\":\"b\"}}\n");
  EXPECT_EQ(events(), (std::vector<ClientEvent>{log_event("a"), ClientEvent{Ui::kShowReceive},
                                                ClientEvent{checking}, log_event("b")}));
}

// Blank lines, a bare CRLF, text that is not JSON, an array, an id with no answer, a wrongly cased
// ui name, a negative id and an object followed by more text are each skipped without answering
// request 1 or ending the reader; only the last line, with leading blanks and a CRLF end, yields
// an event.
TEST_F(ServiceLinkTest, SkipsLinesItCannotRead) {
  auto waiting = request(Request{Request::ConnectLink{}});
  say("\n   \t\n\r\nnot json\n[{\"id\":1,\"ok\":{\"type\":\"ok\"}}]\n{\"id\":1}\n"
      "{\"ui\":\"Raise\"}\n{\"id\":-1,\"ok\":{\"type\":\"ok\"}}\n"
      "{\"ui\":\"raise\"} {}\n \t{\"ui\":\"raise\"}\r\n");
  EXPECT_FALSE(waiting->done);
  EXPECT_EQ(events(), std::vector<ClientEvent>{ClientEvent{Ui::kRaise}});
}

// A reply that cannot be read as this request's answer fails only that request with the
// unreadable-reply text; request 2 keeps waiting.
TEST_F(ServiceLinkTest, FailsARequestWhoseAnswerCannotBeRead) {
  auto transfer = request(Request{Request::SendFiles{"mfrg", {"/tmp/a"}}});
  auto other = request(Request{Request::ConnectLink{}});
  say("{\"id\":1,\"ok\":{\"type\":\"transfer\",\"tid\":5}}\n");
  EXPECT_EQ(error_of(*transfer), "unreadable reply from the service");
  EXPECT_FALSE(other->done);
}

TEST_F(ServiceLinkTest, KeepsAnsweringAfterTheEventReceiverIsGone) {
  auto waiting = request(Request{Request::ConnectLink{}});
  // Assigning an empty receiver drops the channel's reading end; the pushed log below is lost, yet
  // the reply after it still completes request 1.
  link_.events = ClientEventChannel::Receiver();
  say("{\"event\":{\"type\":\"log\",\"message\":\"lost\"}}\n"
      "{\"id\":1,\"ok\":{\"type\":\"link\",\"link\":\"parcelwick://add?id=x\"}}\n");
  ASSERT_TRUE(waiting->done && waiting->value->ok());
  EXPECT_EQ(**waiting->value, Reply{Reply::Link{"parcelwick://add?id=x"}});
}

// How a link can end, and the waiting request's answer that comes before the end.
struct EndCase {
  // Label for SCOPED_TRACE.
  const char* name;
  // What the service writes after its log line: the answer to request 1, in the second case
  // followed by a byte that is not UTF-8.
  std::string last_words;
  // Whether the service then shuts its sending side, giving the client end of stream.
  bool close;
};

// For each way of ending, request 1 is answered by the last words, request 2 fails with the
// went-away text, and the channel yields the log, then Disconnected, then nothing, and is closed.
// In the first case the answer has no line feed and is read only because end of stream ends the
// line.
TEST(ServiceLinkEnd, FailsWaitersThenSaysDisconnectedThenCloses) {
  const EndCase cases[] = {
      {"end of stream", "{\"id\":1,\"ok\":{\"type\":\"ok\"}}", true},
      {"bytes that are not UTF-8", "{\"id\":1,\"ok\":{\"type\":\"ok\"}}\n\xff\n", false},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own io_context and socket pair, so no state carries over between cases.
    asio::io_context io;
    Socket client(io), service(io);
    asio::local::connect_pair(client, service);
    ServiceLink link = start_link(std::move(client));
    auto answered = start(io, service_request(link.client, Request{Request::ConnectLink{}}));
    auto waiting = start(io, service_request(link.client, Request{Request::ConnectLink{}}));
    settle(io);
    // Both request lines are read off here, so service.available() is zero before the late request
    // is checked.
    std::string sent(service.available(), '\0');
    asio::read(service, asio::buffer(sent));

    asio::write(service, asio::buffer("{\"event\":{\"type\":\"log\",\"message\":\"bye\"}}\n" +
                                      c.last_words));
    if (c.close) service.shutdown(Socket::shutdown_send);
    settle(io);

    ASSERT_TRUE(answered->done && answered->value->ok());
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(waiting->value->status().to_string(), "the Parcelwick service went away");
    EXPECT_EQ(link.events.try_recv(), log_event("bye"));
    EXPECT_EQ(link.events.try_recv(), ClientEvent{Disconnected{}});
    EXPECT_EQ(link.events.try_recv(), std::nullopt);
    EXPECT_TRUE(link.events.closed());

    // The writer is still up, but nobody could read an answer: fail at once, send nothing.
    auto late = start(io, service_request(link.client, Request{Request::ConnectLink{}}));
    settle(io);
    ASSERT_TRUE(late->done);
    EXPECT_EQ(late->value->status().to_string(), "the Parcelwick service went away");
    EXPECT_EQ(service.available(), 0u);
  }
}

TEST_F(ServiceLinkTest, EndsAtAnOverlongLineWithoutWaitingForItsEnd) {
  // A link of its own, with a limit far below kMaxIpcLine: the check is the same, the bytes
  // to move are not.
  constexpr std::size_t kLimit = 3 * kReadBufferBytes;
  Socket client(io_), service(io_);
  asio::local::connect_pair(client, service);
  ServiceLink link = start_link(std::move(client), kLimit);
  auto waiting = start(io_, service_request(link.client, Request{Request::ConnectLink{}}));
  settle(io_);
  // As many bytes as the limit: the stream's end, needing no line feed, may still come.
  asio::write(service, asio::buffer(std::string(kLimit, 'x')));
  settle(io_);
  EXPECT_FALSE(waiting->done);
  // One byte more, and no line feed ever comes.
  asio::write(service, asio::buffer("x", 1));
  settle(io_);
  // The reader ends once kLimit + 1 bytes are buffered, without waiting for a line feed; the
  // waiter fails and Disconnected is the last event.
  ASSERT_TRUE(waiting->done);
  EXPECT_EQ(waiting->value->status().to_string(), "the Parcelwick service went away");
  EXPECT_EQ(link.events.try_recv(), ClientEvent{Disconnected{}});
  EXPECT_EQ(link.events.try_recv(), std::nullopt);
}

// The service ends the link at a request line beyond its limit: such a request fails alone,
// unsent, and the link goes on.
TEST_F(ServiceLinkTest, ARequestTooLargeForTheServiceFailsAloneUnsent) {
  // Request 1 is refused with kRequestTooLarge, but its id is used up: the next request goes out
  // as id 2, the only line the service hears.
  std::vector<std::string> paths(kMaxRequestLine / 1000, "/" + std::string(1000, 'p'));
  auto large = request(Request{Request::SendFiles{"mfrg", std::move(paths)}});
  auto next = request(Request{Request::ConnectLink{}});
  EXPECT_EQ(error_of(*large), kRequestTooLarge);
  EXPECT_EQ(heard(), "{\"id\":2,\"req\":{\"type\":\"connect_link\"}}\n");
  say("{\"id\":2,\"ok\":{\"type\":\"ok\"}}\n");
  ASSERT_TRUE(next->done && next->value->ok());
}

TEST_F(ServiceLinkTest, RequestsFailAtOnceOnceTheWriterHasEnded) {
  service_.shutdown(Socket::shutdown_receive);  // the next write fails
  // Request 1's write fails and ends the writer, yet request 1 stays pending and the reader can
  // still answer it; request 2 finds the writer ended and is refused at once.
  auto unsent = request(Request{Request::ConnectLink{}});
  auto refused = request(Request{Request::ConnectLink{}});
  EXPECT_EQ(error_of(*refused), "the Parcelwick service is not running");
  // The reader still runs, and answers what waits.
  EXPECT_FALSE(unsent->done);
  say("{\"id\":1,\"ok\":{\"type\":\"ok\"}}\n");
  ASSERT_TRUE(unsent->done && unsent->value->ok());
}

TEST_F(ServiceLinkTest, DroppingTheClientEndsTheStreamForTheService) {
  request(Request{Request::ConnectLink{}});
  // Replacing the only ServiceClient copy ends the writer, which shuts the sending side after its
  // queued line.
  link_.client = ServiceClient();
  settle(io_);
  std::string rest;
  asio::error_code end;
  char byte;
  // Reads a byte at a time until read_some reports an error; that last read gives n of zero, so
  // nothing extra is appended.
  while (!end) {
    std::size_t n = service_.read_some(asio::buffer(&byte, 1), end);
    rest.append(&byte, n);
  }
  EXPECT_EQ(end, asio::error::eof);
  EXPECT_EQ(rest, "{\"id\":1,\"req\":{\"type\":\"connect_link\"}}\n");
  // The reading half goes on until the service closes.
  say("{\"ui\":\"raise\"}\n");
  EXPECT_EQ(events(), std::vector<ClientEvent>{ClientEvent{Ui::kRaise}});
}

// A service of one connection at the socket of a data directory, answering the hello with
// a script.
class ConnectServiceTest : public ::testing::Test {
 protected:
  // Points XDG_RUNTIME_DIR at a fresh test folder, so every socket path lands there and no /tmp
  // folder is checked.
  ConnectServiceTest() : run_("XDG_RUNTIME_DIR", runtime_.path().c_str()) {}

  // Listens for `data_dir`'s service; the first client gets `answer` after its hello, then
  // the connection is closed when `close` is set.
  void serve(const std::filesystem::path& data_dir, std::string answer, bool close) {
    // Binds the same path connect_service computes for data_dir; emplace replaces an earlier
    // acceptor, so each serve call listens anew.
    acceptor_.emplace(
        io_, asio::local::stream_protocol::endpoint(service_socket_path(data_dir).native()));
    server_ = start(io_, serve_one(std::move(answer), close));
  }

  // Yields the client's first line, or the read error's text, so a test can check the hello that
  // was sent.
  asio::awaitable<std::string> serve_one(std::string answer, bool close) {
    Socket socket = co_await acceptor_->async_accept(asio::use_awaitable);
    LineReader reader(socket);
    Result<std::string_view> hello = co_await reader.read_line();
    std::string heard = hello.ok() ? std::string(*hello) : hello.status().to_string();
    // The scripted answer goes out whole after the hello; an empty answer with close set makes the
    // client see end of stream before any reply.
    co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
    if (close) {
      socket.close();
    } else {
      // Kept open in accepted_ so a test can read the requests that follow the hello.
      accepted_ = std::move(socket);
    }
    co_return heard;
  }

  Result<ServiceConnection> connect(std::filesystem::path data_dir) {
    auto connecting = start(io_, connect_service(std::move(data_dir), Role::kCli));
    while (!connecting->done) io_.run_one();
    return *std::move(connecting->value);
  }

  // Declared before run_, so the folder exists before the environment is pointed at its path.
  platform::TestDir runtime_;
  platform::ScopedEnv run_;
  asio::io_context io_;
  std::optional<asio::local::stream_protocol::acceptor> acceptor_;
  std::shared_ptr<async::testing::Started<std::string>> server_;
  std::optional<Socket> accepted_;
};

// A log pushed before the hello reply is already in the channel when connect_service returns, and
// the hello used id 1, so the next request carries id 2.
TEST_F(ConnectServiceTest, ReturnsTheSnapshotAndWhatCameBeforeIt) {
  api::testing::Sample<Snapshot> snapshot = api::testing::sample_snapshot();
  serve("/data/pw",
        "{\"event\":{\"type\":\"log\",\"message\":\"early\"}}\n"
        "{\"id\":1,\"ok\":{\"type\":\"snapshot\",\"snapshot\":" +
            snapshot.text + "}}\n",
        false);
  Result<ServiceConnection> c = connect("/data/pw");
  ASSERT_TRUE(c.ok()) << c.status().to_string();
  EXPECT_EQ(server_->value, "{\"id\":1,\"req\":{\"type\":\"hello\",\"role\":\"cli\"}}");
  EXPECT_EQ(c->snapshot, snapshot.value);
  EXPECT_EQ(c->events.try_recv(), log_event("early"));
  // The next request carries the next id.
  auto next = start(io_, service_request(c->client, Request{Request::ConnectLink{}}));
  settle(io_);
  std::string line(accepted_->available(), '\0');
  asio::read(*accepted_, asio::buffer(line));
  EXPECT_EQ(line, "{\"id\":2,\"req\":{\"type\":\"connect_link\"}}\n");
}

struct HelloCase {
  std::string answer;
  bool close;
  std::string error;
};

// An error reply passes its text through, an ok reply other than a snapshot gives the
// unexpected-reply error, and a close with no reply gives the went-away error. Each case takes its
// own data directory, so each serve binds a new socket path.
TEST_F(ConnectServiceTest, FailsWhenTheHelloIsNotAnsweredWithASnapshot) {
  const HelloCase cases[] = {
      {"{\"id\":1,\"err\":\"too many clients\"}\n", false, "too many clients"},
      {"{\"id\":1,\"ok\":{\"type\":\"ok\"}}\n", false, "unexpected reply to hello"},
      {"", true, "the Parcelwick service went away"},
  };
  int n = 0;
  for (const HelloCase& c : cases) {
    std::filesystem::path data_dir = "/data/" + std::to_string(n++);
    serve(data_dir, c.answer, c.close);
    Result<ServiceConnection> r = connect(data_dir);
    EXPECT_EQ(r.ok() ? "(connected)" : r.status().to_string(), c.error) << c.answer;
  }
}

// Each other spelling hashes to another socket name where nothing listens: the result is the
// not-running text with kNotFound kept from the connect error, and the server never accepts.
TEST_F(ConnectServiceTest, ReachesOnlyTheServiceOfTheSamePathText) {
  serve("/data/pw", "", true);
  for (const char* other : {"/data/pw/", "/data//pw", "/Data/pw"}) {
    Result<ServiceConnection> r = connect(other);
    ASSERT_FALSE(r.ok()) << other;
    EXPECT_EQ(r.status().text(), "the Parcelwick service is not running");
    EXPECT_EQ(r.status().kind(), ErrorKind::kNotFound);
  }
  EXPECT_FALSE(server_->done);
}

}  // namespace
}  // namespace vq::ipc
