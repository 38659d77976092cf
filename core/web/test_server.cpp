/*
 * Raw TCP clients and a ready upload server for the web tests. Each client's blocking socket calls
 * run on a thread of its own while the test's thread drives the engine with run_until, until the
 * client signals it is done. Reply picks the status, headers and body out of the raw bytes read
 * until the server closes. TestServer builds the engine, sets its download folder, subscribes to
 * its events and then starts a session, collecting every published web_receive state as it goes.
 */
#include "core/web/test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/platform/files.h"
#include "core/web/web_session.h"

namespace vq::web::testing {
namespace {

namespace fs = std::filesystem;

// How long a raw connection waits for the server before the test gives up on it.
constexpr int kWaitSeconds = 20;

}  // namespace

int connect_to(std::uint16_t port, const char* from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The timeouts make a hung server show up as EAGAIN in read_to_end instead of blocking the test
  // forever.
  timeval limit{kWaitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
    // Binding the source lets a test connect from another loopback address, which the upload row
    // records. A failure is reported, but the descriptor is still returned.
    ADD_FAILURE() << "could not connect from " << from << ": " << std::strerror(errno);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "could not connect to the upload server: " << std::strerror(errno);
  }
  return fd;
}

std::string Reply::status() const {
  if (!bytes.starts_with("HTTP/1.1 ")) return {};
  // For example, "HTTP/1.1 200 OK\r\n..." gives "200 OK"; 9 is the length of "HTTP/1.1 ".
  return bytes.substr(9, bytes.find("\r\n") - 9);
}

std::string Reply::body() const {
  const std::size_t end = bytes.find("\r\n\r\n");
  // The + 4 skips the blank line itself; with no blank line the body is empty.
  return end == std::string::npos ? std::string() : bytes.substr(end + 4);
}

std::string Reply::header(std::string_view name) const {
  // The key starts with CRLF, so only a line start matches, never the status line or text inside a
  // value. For example, "\r\nContent-Type: text/plain\r\n" gives "text/plain".
  const std::string key = "\r\n" + std::string(name) + ": ";
  const std::size_t at = bytes.find(key);
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size();
  return bytes.substr(from, bytes.find("\r\n", from) - from);
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed connection into a failed send instead of SIGPIPE ending the test
    // process, and the loop covers partial sends.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Reply read_to_end(int fd) {
  Reply reply;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      reply.bytes.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    // Only the SO_RCVTIMEO timeout arrives as EAGAIN or EWOULDBLOCK; a reset or any other error
    // ends the read quietly with what came so far.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      ADD_FAILURE() << "the server did not close the connection within " << kWaitSeconds << " s";
    }
    return reply;  // closed, or reset
  }
}

TestServer::TestServer(const std::function<void(node::Tuning&)>& adjust,
                       transfer::FreeSpace free_space) {
  engine_ = &engines_.add("alpha", [&](node::NodeOptions& options) {
    // Refused uploads whose browsers wait for the end of the reply end soon.
    options.tuning.web_drain_limit = std::chrono::milliseconds(100);
    if (adjust) adjust(options.tuning);
  });
  session_ = std::make_shared<WebSession>(
      engine_->node, std::make_shared<transfer::DownloadFolder>(std::move(free_space)));
  downloads_ = engine_->dir / "Downloads";
  // The folder is set before the session starts; an upload reads it from the config snapshot when
  // it is admitted.
  engine_->node->store.lock()->config.download_dir = downloads_.native();
  // The subscription comes before web_receive_start, so the state published by the start itself is
  // in published().
  events_.emplace(engine_->node->events.subscribe());
  Result<api::WebReceiveState> started = web_receive_start(session_);
  if (!started.ok()) throw std::runtime_error(started.status().to_string());
  port_ = started->port;
  // Read after the start, since the path carries the new session's token.
  base_ = session_->base_path();
}

void TestServer::on_connection(const std::function<void(int fd)>& script) {
  std::atomic<bool> done = false;
  // The client thread captures locals by reference; join runs before they go out of scope.
  std::thread client([&] {
    const int fd = connect_to(port_);
    script(fd);
    ::close(fd);
    done = true;
  });
  engines_.run_until([&] { return done.load(); });
  client.join();
}

Reply TestServer::exchange(std::string request) {
  Reply reply;
  on_connection([&](int fd) {
    send_all(fd, request);
    reply = read_to_end(fd);
  });
  return reply;
}

Reply TestServer::read_while_serving(int fd) {
  std::atomic<bool> done = false;
  Reply reply;
  std::thread reader([&] {
    reply = testing::read_to_end(fd);
    done = true;
  });
  engines_.run_until([&] { return done.load(); });
  reader.join();
  return reply;
}

std::map<std::string, std::string> TestServer::saved_files() const {
  std::map<std::string, std::string> files;
  std::error_code error;
  // The error_code overload leaves the map empty when Downloads does not exist, instead of
  // throwing.
  for (const fs::directory_entry& entry : fs::directory_iterator(downloads_, error)) {
    if (!entry.is_regular_file()) continue;
    Result<std::string> text = platform::read_file(entry.path(), 1 << 26);
    files[entry.path().filename().string()] = text.ok() ? *text : "<unreadable>";
  }
  return files;
}

std::vector<api::WebUpload> TestServer::uploads() { return session_->receive_state().uploads; }

const std::vector<api::WebReceiveState>& TestServer::published() {
  // The receiver is drained on each call, so the states are appended to published_ to keep the
  // earlier ones.
  for (api::WebReceiveState& state : take_published(*events_))
    published_.push_back(std::move(state));
  return published_;
}

std::vector<api::WebReceiveState> take_published(async::Broadcast<api::Event>::Receiver& events) {
  std::vector<api::WebReceiveState> states;
  while (auto received = events.try_recv()) {
    const auto* event = std::get_if<api::Event>(&*received);
    // Received entries that are not Events are skipped, and so are events other than WebReceive.
    if (event == nullptr) continue;
    if (const auto* web = std::get_if<api::Event::WebReceive>(&event->value))
      states.push_back(web->state);
  }
  return states;
}

}  // namespace vq::web::testing
