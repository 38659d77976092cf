// vq receive and vq qr as users run them: real processes, a raw HTTP upload, Ctrl+C.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "cli/qr_test_support.h"
#include "cli/vq_world.h"
#include "core/platform/fd.h"
#include "core/platform/scoped_env.h"
#include "core/platform/test_child.h"
#include "core/storage/filenames.h"
#include "ipc/service_client.h"
#include "service/test_process.h"
#include "service/test_run.h"

namespace vq::cli {
namespace {

using namespace std::chrono_literals;

// How long the test waits for a line of a running vq: only a guard against a hang, as long as
// kRunLimitSeconds.
constexpr auto kLineWait = 120s;

// vq running on, its two streams on pipes that the test reads as it goes.
class RunningVq {
 public:
  RunningVq(std::vector<std::string> args, const std::vector<std::string>& env) {
    args.insert(args.begin(), VQ_EXE);
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe2");
    out_ = platform::Fd(out[0]);
    err_ = platform::Fd(err[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = env;
    std::vector<char*> envp;
    for (std::string& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, VQ_EXE, &actions, nullptr, argv.data(), envp.data()) != 0) {
      throw std::runtime_error("posix_spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
  }
  ~RunningVq() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      static_cast<void>(platform::testing::wait_child(pid_, "vq"));
    }
  }

  // Reads standard output (or error) until it holds `marker`; everything read so far of that
  // stream. Fails the test after kLineWait or at the end of the stream.
  std::string out_until(std::string_view marker) { return read_until(out_, out_text_, marker); }
  std::string err_until(std::string_view marker) { return read_until(err_, err_text_, marker); }

  void signal(int number) const { ::kill(pid_, number); }

  // The exit code, or 128 + the signal that ended it.
  int wait() {
    std::optional<int> status = platform::testing::wait_child(pid_, "the end of vq");
    pid_ = -1;
    if (!status) return -1;
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  }

 private:
  static std::string read_until(const platform::Fd& fd, std::string& text,
                                std::string_view marker) {
    const auto give_up = std::chrono::steady_clock::now() + kLineWait;
    while (text.find(marker) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          give_up - std::chrono::steady_clock::now());
      pollfd p{fd.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "vq did not write \"" << marker << "\"; it wrote: " << text;
        break;
      }
      char buf[4096];
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n <= 0) {
        ADD_FAILURE() << "vq ended its stream before \"" << marker << "\": " << text;
        break;
      }
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

  pid_t pid_ = -1;
  platform::Fd out_;
  platform::Fd err_;
  std::string out_text_;
  std::string err_text_;
};

// The lines of `text` up to its first empty line.
std::vector<std::string> lines_before_blank(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos || end == from) return lines;
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
}

// The text between `before` and the next line break.
std::string after(const std::string& text, std::string_view before) {
  const std::size_t at = text.find(before);
  if (at == std::string::npos) return {};
  const std::size_t from = at + before.size();
  return text.substr(from, text.find('\n', from) - from);
}

// POSTs `body` as `name` to the page at `url`, over loopback to its port; the whole reply.
std::string upload(const std::string& url, const std::string& name, const std::string& body) {
  // http://{address}:{port}/{token}
  const std::size_t colon = url.find(':', 7);
  const std::size_t slash = url.find('/', 7);
  const int port = colon < slash ? std::stoi(url.substr(colon + 1, slash - colon - 1)) : 80;
  const std::string path = url.substr(slash);
  platform::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  timeval limit{20, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return "<no connection>";
  const std::string request = "POST " + path + "/upload?name=" + name +
                              " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return "<not sent>";
  }
  std::string reply;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0)
    reply.append(buf, static_cast<std::size_t>(n));
  return reply;
}

// Whether the page at `url` still takes an upload. Once its server has stopped, another
// server of a test running beside this one may bind the same port (the web ports are a short
// list), and it answers a page it does not serve with 404: only the upload taken counts.
::testing::AssertionResult takes_uploads(const std::string& url) {
  const std::string reply = upload(url, "late.txt", "x");
  if (reply.starts_with("HTTP/1.1 200 OK\r\n")) return ::testing::AssertionSuccess() << reply;
  return ::testing::AssertionFailure() << reply;
}

class ReceiveAndQr : public testing::VqWorld {};

TEST_F(ReceiveAndQr, ReceiveShowsItsAddressTakesUploadsAndStopsOnCtrlC) {
  prepare_data_dir(data_dir(), "alpha");
  RunningVq vq({"receive"}, env(data_dir()));
  const std::string out = vq.out_until("Press Ctrl+C to stop.\n\n");
  const std::string url = after(out, "open this address in a web browser:\n\n    ");
  ASSERT_TRUE(url.starts_with("http://")) << out;
  EXPECT_EQ(testing::decode_with_zbarimg(lines_before_blank(out)), url);
  EXPECT_NE(out.find("Files are saved in " + data_dir().string() + "-downloads. Press"),
            std::string::npos);

  const std::string reply = upload(url, "a.txt", "hello");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  vq.err_until("\xE2\x9C\x93 a.txt (5 B) from 127.0.0.1\n");
  vq.signal(SIGINT);
  EXPECT_EQ(vq.wait(), 0);
  const std::filesystem::path saved = std::filesystem::path(data_dir().string() + "-downloads") /
                                      ("web__" + storage::local_date_text() + "__a.txt");
  EXPECT_TRUE(std::filesystem::exists(saved));
}

TEST_F(ReceiveAndQr, ReceiveStopsTheServerOnSigterm) {
  prepare_data_dir(data_dir(), "alpha");
  RunningVq vq({"receive"}, env(data_dir()));
  const std::string url = after(vq.out_until("Press Ctrl+C to stop.\n\n"), "browser:\n\n    ");
  vq.signal(SIGTERM);
  EXPECT_EQ(vq.wait(), 128 + SIGTERM);
  EXPECT_FALSE(takes_uploads(url));
}

TEST_F(ReceiveAndQr, QrShowsTheConnectLinkAndWaitsInStandaloneMode) {
  prepare_data_dir(data_dir(), "alpha");
  RunningVq vq({"qr"}, env(data_dir()));
  const std::string out = vq.out_until("Ctrl+C to quit.)\n");
  const std::string link = after(out, "or add this link manually:\n");
  EXPECT_TRUE(link.starts_with("parcelwick://add?id=")) << out;
  EXPECT_EQ(testing::decode_with_zbarimg(lines_before_blank(out)), link);
  vq.signal(SIGINT);
  EXPECT_EQ(vq.wait(), 0);
}

TEST_F(ReceiveAndQr, TheServiceStopsTheServerWhenTheReceiveThatStartedItDies) {
  prepare_data_dir(data_dir(), "alpha");
  platform::ScopedEnv runtime("XDG_RUNTIME_DIR", (root_ / "runtime").c_str());
  service::testing::TestProcess service(VQ_SERVICE_EXE, env(data_dir()), root_ / "service.log");
  ASSERT_TRUE(
      service::testing::wait_for_entry(root_ / "runtime", ipc::pipe_name(data_dir()), service))
      << service::testing::file_text(root_ / "service.log");
  asio::io_context io;
  Result<ipc::ServiceConnection> watcher =
      service::testing::run(io, ipc::connect_service(data_dir(), api::Role::kCli));
  ASSERT_TRUE(watcher.ok()) << watcher.status().to_string();

  std::optional<RunningVq> vq(std::in_place, std::vector<std::string>{"receive"}, env(data_dir()));
  const std::string url = after(vq->out_until("Press Ctrl+C to stop.\n\n"), "browser:\n\n    ");
  EXPECT_TRUE(upload(url, "a.txt", "hi").starts_with("HTTP/1.1 200 OK\r\n"));
  vq->signal(SIGKILL);  // no chance to stop anything itself
  EXPECT_EQ(vq->wait(), 128 + SIGKILL);
  vq.reset();

  // The service ends the session: its last state says so, with the finished upload kept.
  bool stopped = false;
  service::testing::run_until(io, [&] {
    while (std::optional<ipc::ClientEvent> item = watcher->events.try_recv()) {
      const auto* event = std::get_if<api::Event>(&item->value);
      const auto* web = event ? std::get_if<api::Event::WebReceive>(&event->value) : nullptr;
      if (web != nullptr && !web->state.running) {
        stopped = true;
        EXPECT_EQ(web->state.uploads.size(), 1u);
      }
    }
    return stopped;
  });
  EXPECT_FALSE(takes_uploads(url));
}

}  // namespace
}  // namespace vq::cli
