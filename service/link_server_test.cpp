/*
 * Tests LinkServer against a fake engine over a real Unix socket in a directory of its own. Each
 * test starts the server on an io_context that the fixture drives by hand. Clients connect in one
 * of two ways: through the ipc client, which sends the hello and gathers events, or as raw sockets
 * that write protocol lines. Nothing happens until the io_context runs, so every step is driven
 * with run or run_until. The fake engine records each request and holds mark_read at a gate, which
 * lets a test keep a request in flight while it acts.
 */
#include "service/link_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/api/record_test_util.h"
#include "core/async/notify.h"
#include "core/async/test_support.h"
#include "core/platform/scoped_env.h"
#include "core/platform/test_child.h"
#include "core/platform/test_dir.h"
#include "ipc/line_reader.h"
#include "ipc/service_client.h"
#include "ipc/service_socket.h"
#include "service/test_run.h"

namespace vq::service {
namespace {

using namespace std::chrono_literals;
using Socket = asio::local::stream_protocol::socket;
using async::testing::start;
using R = api::Request;

// Stands in for the engine's dispatcher, so the server alone is under test.
struct FakeEngine {
  async::Notify gate;  // mark_read waits for it
  // Counted on entry, before any wait, so a test can see that a mark_read has arrived while the
  // gate still holds it.
  int requests = 0;
  // Every request in arrival order, including the stop requests the server issues itself when a
  // web-receiving link goes.
  std::vector<api::Request> seen;
};

// Takes the engine by shared_ptr and the request by value, so the coroutine never refers to the
// lambda that made it. Hello gets the sample snapshot and send_message fails. Mark_read waits at
// the gate and then, like every other request, is answered Count{2}.
asio::awaitable<Result<api::Reply>> fake_engine(std::shared_ptr<FakeEngine> engine,
                                                api::Request request) {
  ++engine->requests;
  engine->seen.push_back(request);
  if (std::holds_alternative<R::Hello>(request.value)) {
    co_return api::Reply{api::Reply::Snapshot{api::testing::sample_snapshot().value}};
  }
  if (std::holds_alternative<R::MarkRead>(request.value)) co_await engine->gate.wait();
  if (std::holds_alternative<R::SendMessage>(request.value)) {
    co_return Status::error("message is empty");
  }
  co_return api::Reply{api::Reply::Count{2}};
}

api::Event log_event(std::string text) { return api::Event{api::Event::Log{std::move(text)}}; }

// Writes `text` whole; a write the service ends early is no failure here.
asio::awaitable<bool> write_all(Socket& socket, std::string text) {
  // as_tuple turns a write error into a value instead of an exception. A server that closes the
  // connection mid-write, as with the over-long line, therefore leaves the coroutine finishing
  // normally.
  auto [error, written] = co_await asio::async_write(
      socket, asio::buffer(text), asio::experimental::as_tuple(asio::use_awaitable));
  static_cast<void>(written);
  co_return !error;
}

class LinkServerTest : public ::testing::Test {
 protected:
  // Sets XDG_RUNTIME_DIR to the test's own directory before the later members, socket_path_ among
  // them, are initialised, since members are built in declaration order.
  LinkServerTest() : run_("XDG_RUNTIME_DIR", runtime_.path().c_str()) {}

  // A server still running is closed, and the io_context is driven until every client is gone, so
  // no session outlives the fixture's io_context.
  ~LinkServerTest() override {
    if (server_) run(server_->close());
  }

  void serve(LinkLimits limits = {}) { serve_at(socket_path_, limits); }
  void serve_at(const std::filesystem::path& socket, LinkLimits limits = {}) {
    asio::local::stream_protocol::acceptor acceptor(
        io_, asio::local::stream_protocol::endpoint(socket.native()));
    // start_notices_ is read here, so a test must fill it before calling serve.
    server_ = LinkServer::start(
        std::move(acceptor), events_,
        [engine = engine_](api::Request r) { return fake_engine(engine, std::move(r)); },
        start_notices_, limits);
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    return testing::run(io_, std::move(task));
  }
  void run(asio::awaitable<void> task) { testing::run(io_, std::move(task)); }
  void run_until(const std::function<bool()>& done) { testing::run_until(io_, done); }

  ipc::ServiceConnection connect() {
    // connect_service performs the hello, so a returned connection already holds the snapshot and
    // any start notices among its events.
    Result<ipc::ServiceConnection> c = run(ipc::connect_service(data_dir_, api::Role::kCli));
    EXPECT_TRUE(c.ok()) << c.status().to_string();
    return *std::move(c);
  }

  // A client that speaks raw lines.
  Socket connect_raw() {
    Socket socket(io_);
    // A blocking connect is enough: the listening socket's backlog takes the connection even
    // though the accept loop only runs when the io_context is next run.
    socket.connect(asio::local::stream_protocol::endpoint(socket_path_.native()));
    return socket;
  }

  // The lines `socket` receives until it has `count` of them or its stream ends ("end of
  // stream" is then the last entry).
  std::vector<std::string> read_lines(Socket& socket, std::size_t count) {
    // A fresh reader per call, so any bytes it buffered past the last wanted line are lost with
    // it; each raw socket here is read only once.
    ipc::LineReader reader(socket);
    return run(collect(reader, count));
  }
  static asio::awaitable<std::vector<std::string>> collect(ipc::LineReader& reader,
                                                           std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) {
      Result<std::string_view> line = co_await reader.read_line();
      // A failed read records its status text, such as "end of stream", and ends the loop, so a
      // closed connection shows up as the last entry rather than as an error.
      lines.push_back(line.ok() ? std::string(*line) : line.status().to_string());
      if (!line.ok()) break;
    }
    co_return lines;
  }

  static std::vector<ipc::ClientEvent> take_events(ipc::ServiceConnection& c) {
    std::vector<ipc::ClientEvent> out;
    while (std::optional<ipc::ClientEvent> e = c.events.try_recv()) out.push_back(*std::move(e));
    return out;
  }

  platform::TestDir runtime_;
  platform::ScopedEnv run_;
  const std::filesystem::path data_dir_ = "/data/pw";
  // The fixture serves at this path, and connect_service derives the same path from data_dir_.
  const std::filesystem::path socket_path_ = ipc::service_socket_path(data_dir_);
  asio::io_context io_;
  // Capacity 1024, the same as the default max_queued_events.
  async::Broadcast<api::Event> events_{1024};
  std::shared_ptr<FakeEngine> engine_ = std::make_shared<FakeEngine>();
  std::vector<std::string> start_notices_;  // what the engine said as it started
  std::shared_ptr<LinkServer> server_;
};

TEST_F(LinkServerTest, AnswersRequestsAndSendsEveryEventToEveryClient) {
  serve();
  ipc::ServiceConnection ann = connect();
  ipc::ServiceConnection bob = connect();
  EXPECT_EQ(ann.snapshot, api::testing::sample_snapshot().value);
  EXPECT_EQ(server_->client_count(), 2u);

  // Published after both hellos were answered, so both clients are subscribed and each must get
  // both events, in order.
  events_.publish(log_event("one"));
  events_.publish(log_event("two"));
  // Both answers come after the events were published, so once an answer arrives, the events
  // already sit ahead of it in each connection's queue.
  Result<api::Reply> count = run(ipc::service_request(ann.client, R{R::ForgetUnusedPeers{true}}));
  Result<api::Reply> refused = run(ipc::service_request(bob.client, R{R::SendMessage{"x", ""}}));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, api::Reply{api::Reply::Count{2}});
  // The engine's error text reaches the client unchanged, as the request's failure.
  EXPECT_EQ(refused.status().to_string(), "message is empty");

  // Events went out before the answers that followed them.
  const std::vector<ipc::ClientEvent> expected = {ipc::ClientEvent{log_event("one")},
                                                  ipc::ClientEvent{log_event("two")}};
  EXPECT_EQ(take_events(ann), expected);
  EXPECT_EQ(take_events(bob), expected);
}

// What the engine said as it started, before anyone listened, reaches every client as it
// connects, before the snapshot it starts from; and only then.
TEST_F(LinkServerTest, EveryClientHearsTheStartNoticesBeforeItsHelloIsAnswered) {
  start_notices_ = {"config.json was not used (trailing comma at line 1 column 20)",
                    "TCP port 47821 is busy; using 47822 instead."};
  serve();
  const std::vector<ipc::ClientEvent> notices = {ipc::ClientEvent{log_event(start_notices_[0])},
                                                 ipc::ClientEvent{log_event(start_notices_[1])}};
  ipc::ServiceConnection ann = connect();
  // Right after the hello the connection already holds both notices, because the server sends them
  // just before the hello's answer.
  EXPECT_EQ(take_events(ann), notices);

  events_.publish(log_event("later"));
  // The round trip of this request ensures that "later" has reached ann before bob connects.
  ASSERT_TRUE(run(ipc::service_request(ann.client, R{R::ForgetUnusedPeers{true}})).ok());
  ipc::ServiceConnection bob = connect();
  EXPECT_EQ(take_events(ann), std::vector<ipc::ClientEvent>{ipc::ClientEvent{log_event("later")}})
      << "another request, or another client's hello, repeats nothing";
  EXPECT_EQ(take_events(bob), notices);
}

TEST_F(LinkServerTest, AnswersAnUnreadableRequestThatCarriesAnId) {
  serve();
  Socket raw = connect_raw();
  // Five lines are dropped without an answer: a blank line, a whitespace-and-CR line, non-JSON and
  // a request with no id, since none carries an id to answer by. Id 9 is a known type missing its
  // limit field, so it gets the parse error without reaching the engine. Id 10 has a leading space
  // and CRLF and still parses.
  asio::write(raw,
              asio::buffer(std::string(
                  "\n  \r\nnot json\n{\"req\":{\"type\":\"quit\"}}\n"
                  "{\"id\":9,\"req\":{\"type\":\"history\",\"conv\":\"everyone\"}}\n"
                  " {\"id\":10,\"req\":{\"type\":\"forget_unused_peers\",\"dry_run\":true}}\r\n")));
  EXPECT_EQ(
      read_lines(raw, 2),
      (std::vector<std::string>{"{\"id\":9,\"err\":\"unreadable request: missing field `limit`\"}",
                                "{\"id\":10,\"ok\":{\"type\":\"count\",\"count\":2}}"}));
  // Only id 10 reached the engine.
  EXPECT_EQ(engine_->requests, 1);
}

TEST_F(LinkServerTest, EndsTheSessionOfALineItMustNotRead) {
  LinkLimits limits;
  limits.max_line = 64;
  serve(limits);
  // The first line is 100 bytes with no line feed, beyond max_line's 64. The second is short but
  // holds the byte 0xFF, which never occurs in UTF-8. Either one ends the session unanswered.
  for (const std::string& line : {std::string(100, 'x'), std::string("{\"id\":1}\xff\n")}) {
    Socket raw = connect_raw();
    asio::write(raw, asio::buffer(line));  // the long line never ends
    EXPECT_EQ(read_lines(raw, 1), std::vector<std::string>{"end of stream"});
  }
  // Neither line reached the engine, so each session ended while reading.
  EXPECT_EQ(engine_->requests, 0);
}

// A request line of the default limit, line feed included, is answered; one byte more ends
// the session, so that a client holds no more of the service's memory than that.
TEST_F(LinkServerTest, TakesRequestLinesOfAMebibyteAndNoLonger) {
  serve();
  auto line_of = [](std::size_t size) {
    std::string line = "{\"id\":4,\"req\":{\"type\":\"forget_unused_peers\",\"dry_run\":true}}";
    // Pads with spaces between the JSON and the line feed, so the whole line is exactly size
    // bytes. For example, size 100 with the 60-byte request appends 39 spaces, and 60 + 39 + 1 =
    // 100.
    line.append(size - line.size() - 1, ' ');
    return line + "\n";
  };
  struct Case {
    std::size_t size;
    std::string answer;
  };
  const Case cases[] = {
      {ipc::kMaxRequestLine, "{\"id\":4,\"ok\":{\"type\":\"count\",\"count\":2}}"},
      {ipc::kMaxRequestLine + 1, "end of stream"}};
  for (const Case& c : cases) {
    Socket raw = connect_raw();
    // Started rather than run, because the server must read while the write is still going on; the
    // write ends, or fails when the server cuts the session, before the next case.
    auto sent = start(io_, write_all(raw, line_of(c.size)));  // more than the socket holds
    EXPECT_EQ(read_lines(raw, 1), std::vector<std::string>{c.answer}) << c.size;
    run_until([&] { return sent->done; });
  }
  // Pins the default that the two cases rely on to one mebibyte.
  EXPECT_EQ(ipc::kMaxRequestLine, 1024u * 1024u);
}

// Clients beyond the limit are told so, on the answer to their hello, and disconnected; a
// place that comes free is taken again.
TEST_F(LinkServerTest, RefusesTheClientBeyondTheLimitWithItsReason) {
  LinkLimits limits;
  limits.max_clients = 2;
  serve(limits);
  std::optional<ipc::ServiceConnection> ann = connect();
  ipc::ServiceConnection bob = connect();
  // The third hello is answered with kTooManyClients, which connect_service reports as its
  // failure.
  Result<ipc::ServiceConnection> refused = run(ipc::connect_service(data_dir_, api::Role::kCli));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().to_string(), ipc::kTooManyClients);
  EXPECT_EQ(server_->client_count(), 2u);
  // The refused hello never reached the engine.
  EXPECT_EQ(engine_->requests, 2) << "only the hellos of the two served";

  // Dropping ann's connection frees its place once the server notices that the session ended.
  ann.reset();
  run_until([&] { return server_->client_count() == 1; });
  ipc::ServiceConnection carl = connect();
  EXPECT_EQ(server_->client_count(), 2u);
  EXPECT_LE(LinkLimits{}.max_clients, 64u);
}

TEST_F(LinkServerTest, AnswersWhatIsInFlightAfterTheClientEndsItsStream) {
  serve();
  Socket raw = connect_raw();
  asio::write(
      raw,
      asio::buffer(std::string("{\"id\":3,\"req\":{\"type\":\"mark_read\",\"conv\":\"c\"}}\n")));
  // Ends the stream the server reads while mark_read is still held at the gate; the request must
  // be answered all the same.
  raw.shutdown(Socket::shutdown_send);
  run_until([&] { return engine_->requests == 1; });
  engine_->gate.notify();
  // The answer is sent first, and only then does the server close the connection.
  EXPECT_EQ(read_lines(raw, 2),
            (std::vector<std::string>{"{\"id\":3,\"ok\":{\"type\":\"count\",\"count\":2}}",
                                      "end of stream"}));
  run_until([&] { return server_->client_count() == 0; });
}

TEST_F(LinkServerTest, DisconnectsOnlyTheClientThatFallsBehind) {
  LinkLimits limits;
  limits.max_queued_events = 8;
  serve(limits);
  ipc::ServiceConnection reader = connect();
  // Never reads, so its socket buffer fills and its unsent events grow past the limit of 8.
  Socket stalled = connect_raw();  // never reads
  run_until([&] { return server_->client_count() == 2; });

  // Far more than the stalled client's socket holds.
  constexpr int kEvents = 64;
  // At 64 KiB each, a few events fill the stalled socket's buffer and the rest pile up in its
  // queue.
  const std::string big(64 * 1024, 'e');
  for (int i = 0; i < kEvents; ++i) {
    events_.publish(log_event(std::to_string(i) + big));
    std::optional<ipc::ClientEvent> got;
    // The reader takes each event before the next is published, so it never has more than one
    // queued and is never the client disconnected.
    run_until([&] { return (got = reader.events.try_recv()).has_value(); });
    ASSERT_EQ(*got, ipc::ClientEvent{log_event(std::to_string(i) + big)});
  }
  EXPECT_EQ(server_->client_count(), 1u);

  // The stalled client gets what was in its socket, then the end.
  std::vector<std::string> lines = read_lines(stalled, kEvents + 1);
  EXPECT_EQ(lines.back(), "end of stream");
  // It got fewer than all 64, because the server disconnected it instead of waiting for it.
  EXPECT_LT(lines.size(), static_cast<std::size_t>(kEvents));
}

TEST_F(LinkServerTest, CloseAnswersRequestsInFlightThenDisconnects) {
  serve();
  ipc::ServiceConnection c = connect();
  // mark_read is held at the gate, so the request is in flight when close starts.
  auto waiting = start(io_, ipc::service_request(c.client, R{R::MarkRead{"everyone"}}));
  // Two requests: the hello and the mark_read.
  run_until([&] { return engine_->requests == 2; });
  auto closing = start(io_, server_->close());
  // While the request waits, close keeps the client connected and does not complete.
  run_until([&] { return server_->client_count() == 1 && !closing->done; });
  engine_->gate.notify();
  run_until([&] { return closing->done; });
  ASSERT_TRUE(waiting->done && waiting->value->ok());
  std::vector<ipc::ClientEvent> seen;
  run_until([&] {
    for (ipc::ClientEvent& e : take_events(c)) seen.push_back(std::move(e));
    return c.events.closed();
  });
  // The client sees nothing but its disconnection.
  EXPECT_EQ(seen, std::vector<ipc::ClientEvent>{ipc::ClientEvent{ipc::Disconnected{}}});
  // The listening socket is gone once close completes.
  EXPECT_FALSE(ipc::connect_unix(socket_path_).ok());
}

TEST_F(LinkServerTest, CloseDisconnectsAClientThatTakesTooLong) {
  LinkLimits limits;
  // With no time to finish, close disconnects the client even though its mark_read is still held.
  limits.close_wait = 0ms;
  serve(limits);
  ipc::ServiceConnection c = connect();
  auto waiting = start(io_, ipc::service_request(c.client, R{R::MarkRead{"everyone"}}));
  run_until([&] { return engine_->requests == 2; });
  run(server_->close());
  run_until([&] { return waiting->done; });
  EXPECT_EQ(waiting->value->status().to_string(), "the Parcelwick service went away");
  EXPECT_EQ(server_->client_count(), 0u);
  engine_->gate.notify();  // the request ends; its answer has nowhere to go
  // poll lets the released engine coroutine finish while the io_context still exists.
  io_.poll();
}

TEST_F(LinkServerTest, RefusesAClientOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // The other user must get through every folder above the socket.
  std::optional<std::filesystem::path> parent = platform::parent_others_can_enter();
  if (!parent) {
    GTEST_SKIP() << "another user can enter neither " << platform::test_dir_parent()
                 << " nor /tmp, so cannot reach a socket there";
  }
  platform::TestDir shared(*parent);
  ::chmod(shared.path().c_str(), 0777);
  const std::filesystem::path socket = shared / "s";
  serve_at(socket);
  ::chmod(socket.c_str(), 0777);
  // Made before the fork: the child of a threaded process may only make async-signal-safe
  // calls, and building the address allocates.
  Result<sockaddr_un> address = ipc::unix_address(socket);
  ASSERT_TRUE(address.ok());
  const sockaddr_un addr = *address;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls from here on; the alarm ends a child the parent forgot.
    ::alarm(static_cast<unsigned>(platform::testing::kChildLimit.count()));
    // The group is changed before the user, since after setuid the process could no longer change
    // its group. The exits mean: 2, the switch failed; 3, no connection; 4, answered; 0, closed.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
    const char hello[] = "{\"id\":1,\"req\":{\"type\":\"hello\",\"role\":\"cli\"}}\n";
    // The server may already have closed the connection: no SIGPIPE for that.
    (void)::send(fd, hello, sizeof hello - 1, MSG_NOSIGNAL);
    char byte;
    ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 4);  // closed (or reset) unanswered
  }
  // The server runs on this thread while the child waits for it to close the connection.
  const auto give_up = std::chrono::steady_clock::now() + platform::testing::kChildLimit;
  int status = 0;
  // WNOHANG lets this loop drive the server between checks; a blocking waitpid would stop the
  // server, which runs only on this thread, and the child would wait until its alarm.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "gave up waiting for the server to refuse a process running as another user";
    }
    io_.run_one_for(50ms);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "exit 3: it could not connect; 4: it was answered";
  // The other user's hello never reached the engine.
  EXPECT_EQ(engine_->requests, 0);
  EXPECT_EQ(server_->client_count(), 0u);
}

TEST_F(LinkServerTest, TheLastLinkThatStartedReceivingStopsItAsItGoes) {
  serve();
  auto stops = [&] {
    // Counts only stops that cancel uploads, as the server sends when the last starter leaves; the
    // link's own stop below has cancel_uploads false.
    return std::count_if(engine_->seen.begin(), engine_->seen.end(), [](const api::Request& r) {
      const auto* stop = std::get_if<R::WebReceiveStop>(&r.value);
      return stop != nullptr && stop->cancel_uploads;
    });
  };
  ipc::ServiceConnection bystander = connect();
  std::optional<ipc::ServiceConnection> first = connect();
  std::optional<ipc::ServiceConnection> second = connect();
  for (auto* c : {&first, &second}) {
    Result<api::Reply> started = run(ipc::service_request((*c)->client, R{R::WebReceiveStart{}}));
    ASSERT_TRUE(started.ok());
  }
  first.reset();
  // Another link still holds it.
  run_until([&] { return server_->client_count() == 2; });
  EXPECT_EQ(stops(), 0);
  second.reset();
  // Once the second starter goes, the server issues exactly one stop.
  run_until([&] { return stops() == 1; });
  // A link that stopped it itself leaves nothing to stop.
  std::optional<ipc::ServiceConnection> third = connect();
  ASSERT_TRUE(run(ipc::service_request(third->client, R{R::WebReceiveStart{}})).ok());
  // The link's own stop ends its hold, so its leaving below issues no second stop.
  ASSERT_TRUE(run(ipc::service_request(third->client, R{R::WebReceiveStop{false}})).ok());
  third.reset();
  run_until([&] { return server_->client_count() == 1; });
  EXPECT_EQ(stops(), 1);
}

}  // namespace
}  // namespace vq::service
