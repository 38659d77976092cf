// Real parcelwick-service processes, each on a data directory of its own, reached through
// their sockets by the real client end of the link.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "cli/process_test_support.h"
#include "core/platform/scoped_env.h"
#include "core/platform/test_dir.h"
#include "ipc/service_client.h"
#include "ipc/service_socket.h"
#include "service/test_process.h"
#include "service/test_run.h"

namespace vq::service {
namespace {

namespace fs = std::filesystem;
using testing::TestProcess;
using R = api::Request;

// One device: its data directory, settings and service process.
struct Device {
  fs::path data_dir;
  std::uint16_t tcp_port = 0;
  std::unique_ptr<TestProcess> process;
};

class ServiceProcessTest : public ::testing::Test {
 protected:
  ServiceProcessTest() : runtime_env_("XDG_RUNTIME_DIR", runtime_dir_.c_str()) {
    fs::create_directories(runtime_dir_);
    ::chmod(runtime_dir_.c_str(), 0700);
  }

  // A data directory whose settings give it `name` and ports of its own (or the TCP port
  // `tcp_port`).
  Device make_device(const std::string& name, std::uint16_t tcp_port = 0) {
    Device device;
    device.data_dir = root_ / name;
    device.tcp_port = tcp_port != 0 ? tcp_port : cli::testing::free_tcp_port();
    fs::create_directories(device.data_dir);
    std::ofstream(device.data_dir / "config.json")
        << "{\"display_name\":\"" << name << "\",\"technical_name\":\"" << name
        << "\",\"download_dir\":\"" << (root_ / name / "downloads").native()
        << "\",\"tcp_port\":" << device.tcp_port
        << ",\"udp_port\":" << cli::testing::free_udp_port() << "}";
    return device;
  }

  // The environment of a service whose PARCELWICK_DIR is `data_dir_text` exactly.
  std::vector<std::string> environment(const fs::path& data_dir_text) const {
    return {"PARCELWICK_DIR=" + data_dir_text.native(), "XDG_RUNTIME_DIR=" + runtime_dir_.native(),
            "XDG_CONFIG_HOME=" + (root_ / "config").native(), "HOME=" + (root_ / "home").native(),
            "VQ_NO_DISCOVERY=1"};
  }

  std::unique_ptr<TestProcess> spawn(const fs::path& data_dir_text, const std::string& log) {
    return std::make_unique<TestProcess>(VQ_SERVICE_EXE, environment(data_dir_text), root_ / log);
  }

  // Starts the service of `device` and waits until its socket is there.
  void start(Device& device) {
    device.process = spawn(device.data_dir, device.data_dir.filename().native() + ".log");
    ASSERT_TRUE(
        testing::wait_for_entry(runtime_dir_, ipc::pipe_name(device.data_dir), *device.process))
        << testing::file_text(root_ / (device.data_dir.filename().native() + ".log"));
  }

  bool socket_exists(const Device& device) const {
    return fs::exists(fs::symlink_status(ipc::service_socket_path(device.data_dir)));
  }

  Result<ipc::ServiceConnection> try_connect(const fs::path& data_dir_text) {
    return testing::run(io_, ipc::connect_service(data_dir_text, api::Role::kCli));
  }

  ipc::ServiceConnection connect(const Device& device) {
    Result<ipc::ServiceConnection> c = try_connect(device.data_dir);
    if (!c.ok()) throw std::runtime_error(c.status().to_string());
    return *std::move(c);
  }

  Result<api::Reply> request(const ipc::ServiceConnection& c, api::Request r) {
    return testing::run(io_, ipc::service_request(c.client, std::move(r)));
  }

  // Waits for the first event on `c` that `wanted` accepts; the events before it are dropped.
  api::Event wait_for_event(ipc::ServiceConnection& c,
                            const std::function<bool(const api::Event&)>& wanted) {
    std::optional<api::Event> found;
    testing::run_until(io_, [&] {
      while (std::optional<ipc::ClientEvent> e = c.events.try_recv()) {
        auto* event = std::get_if<api::Event>(&e->value);
        if (event != nullptr && wanted(*event)) {
          found = std::move(*event);
          return true;
        }
        if (std::holds_alternative<ipc::Disconnected>(e->value)) {
          ADD_FAILURE() << "the service went away";
          return true;
        }
      }
      return false;
    });
    return found.value_or(api::Event{});
  }

  // Adds `to`, whose device id is `to_id`, by its address through the service of `from`, and
  // waits until `from` sees it online.
  void join(ipc::ServiceConnection& from, const Device& to, const std::string& to_id) {
    Result<api::Reply> added =
        request(from, R{R::AddPeer{"127.0.0.1:" + std::to_string(to.tcp_port)}});
    ASSERT_TRUE(added.ok()) << added.status().to_string();
    wait_for_event(from, [&](const api::Event& e) {
      auto* peers = std::get_if<api::Event::Peers>(&e.value);
      if (peers == nullptr) return false;
      for (const api::PeerInfo& p : peers->peers) {
        if (p.id == to_id && p.online) return true;
      }
      return false;
    });
  }

  // Two devices with their services running and a client of each, `a` having added `b`.
  struct Pair {
    Device a;
    Device b;
    ipc::ServiceConnection ca;
    ipc::ServiceConnection cb;
  };
  Pair start_joined_pair() {
    Pair p{make_device("a"), make_device("b"), {}, {}};
    start(p.a);
    start(p.b);
    p.ca = connect(p.a);
    p.cb = connect(p.b);
    join(p.ca, p.b, p.cb.snapshot.device_id);
    return p;
  }

  // Asks the service of `device` to quit and expects it to end well.
  void quit(Device& device, ipc::ServiceConnection& c) {
    Result<api::Reply> bye = request(c, R{R::Quit{}});
    ASSERT_TRUE(bye.ok()) << bye.status().to_string();
    EXPECT_EQ(*bye, api::Reply{api::Reply::Ok{}});
    EXPECT_EQ(device.process->wait(), 0);
    EXPECT_FALSE(socket_exists(device));
  }

  platform::TestDir root_;
  const fs::path runtime_dir_ = root_ / "run";
  platform::ScopedEnv runtime_env_;
  asio::io_context io_;
};

TEST_F(ServiceProcessTest, QuitSavesReleasesTheLockAndRemovesTheSocket) {
  Device a = make_device("a");
  start(a);
  ipc::ServiceConnection c = connect(a);

  cli::testing::Ran second = cli::testing::run_process({VQ_SERVICE_EXE}, environment(a.data_dir));
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.err, "Parcelwick is already running\n");
  EXPECT_TRUE(socket_exists(a));

  quit(a, c);
  EXPECT_TRUE(fs::exists(a.data_dir / "state.json"));
  bool disconnected = false;
  testing::run_until(io_, [&] {
    while (std::optional<ipc::ClientEvent> e = c.events.try_recv()) {
      disconnected = std::holds_alternative<ipc::Disconnected>(e->value);
    }
    return disconnected;
  });

  // The lock was let go: a new service takes the data directory over.
  start(a);
  ipc::ServiceConnection again = connect(a);
  EXPECT_EQ(again.snapshot.device_id, c.snapshot.device_id);
  quit(a, again);
}

// Whoever started the service learns from its standard error that it listens elsewhere.
TEST_F(ServiceProcessTest, ABusyPortIsNamedOnStandardError) {
  cli::testing::HeldTcpPort held = cli::testing::hold_tcp_port();
  Device a = make_device("a", held.port);
  start(a);
  ipc::ServiceConnection c = connect(a);
  EXPECT_NE(c.snapshot.tcp_port, held.port);
  EXPECT_EQ(testing::file_text(root_ / "a.log"),
            "parcelwick-service: TCP port " + std::to_string(held.port) + " is busy; using " +
                std::to_string(c.snapshot.tcp_port) + " instead.\n");
  quit(a, c);
}

TEST_F(ServiceProcessTest, EndsOnTermAndIntButNotOnHangUpOrBrokenPipe) {
  for (int ending : {SIGTERM, SIGINT}) {
    Device a = make_device(ending == SIGTERM ? "term" : "int");
    start(a);
    a.process->send_signal(SIGHUP);
    a.process->send_signal(SIGPIPE);
    ipc::ServiceConnection c = connect(a);
    EXPECT_TRUE(request(c, R{R::ConnectLink{}}).ok());

    a.process->send_signal(ending);
    EXPECT_EQ(a.process->wait(), 0) << ending;
    EXPECT_FALSE(socket_exists(a)) << ending;
  }
}

TEST_F(ServiceProcessTest, IsReachedOnlyThroughTheSamePathText) {
  Device a = make_device("a");
  start(a);
  for (const fs::path& other :
       {a.data_dir / "", fs::path(a.data_dir.native() + "/."), fs::path(root_ / "." / "a")}) {
    Result<ipc::ServiceConnection> c = try_connect(other);
    ASSERT_FALSE(c.ok()) << other;
    EXPECT_EQ(c.status().text(), "the Parcelwick service is not running") << other;
  }
  ipc::ServiceConnection c = connect(a);
  quit(a, c);
}

TEST_F(ServiceProcessTest, ChatMessageReachesTheOtherServiceAndComesBackDelivered) {
  Pair p = start_joined_pair();
  auto& [a, b, ca, cb] = p;
  const std::string b_id = cb.snapshot.device_id;

  Result<api::Reply> sent = request(ca, R{R::SendMessage{b_id, "hello from a"}});
  ASSERT_TRUE(sent.ok()) << sent.status().to_string();
  const std::string mid = std::get<api::Reply::Entry>(sent->value).entry.mid;

  api::Event out = wait_for_event(ca, [&](const api::Event& e) {
    auto* entry = std::get_if<api::Event::Entry>(&e.value);
    return entry != nullptr && entry->entry.mid == mid;
  });
  EXPECT_EQ(std::get<api::Event::Entry>(out.value).entry.dir, storage::Direction::kOut);
  wait_for_event(ca, [&](const api::Event& e) {
    return e == api::Event{api::Event::Delivered{b_id, mid}};
  });
  api::Event in = wait_for_event(cb, [&](const api::Event& e) {
    auto* entry = std::get_if<api::Event::Entry>(&e.value);
    return entry != nullptr && entry->entry.mid == mid;
  });
  const storage::ChatEntry& received = std::get<api::Event::Entry>(in.value).entry;
  EXPECT_EQ(received.dir, storage::Direction::kIn);
  EXPECT_EQ(received.text, "hello from a");
  EXPECT_EQ(received.conv, ca.snapshot.device_id);

  quit(a, ca);
  quit(b, cb);
}

TEST_F(ServiceProcessTest, FileSentThroughOneServiceArrivesWholeAtTheOther) {
  Pair p = start_joined_pair();
  auto& [a, b, ca, cb] = p;

  // Several pieces' worth, no two alike.
  std::string bytes;
  for (std::uint32_t i = 0; bytes.size() < 300'000; ++i) bytes += std::to_string(i * 2654435761u);
  const fs::path source = root_ / "outgoing" / "photo.bin";
  fs::create_directories(source.parent_path());
  std::ofstream(source, std::ios::binary) << bytes;

  Result<api::Reply> sent = request(ca, R{R::SendFiles{cb.snapshot.device_id, {source.native()}}});
  ASSERT_TRUE(sent.ok()) << sent.status().to_string();
  const std::string tid = std::get<api::Reply::Transfer>(sent->value).tid;
  api::Event ended = wait_for_event(ca, [&](const api::Event& e) {
    auto* row = std::get_if<api::Event::Transfer>(&e.value);
    return row != nullptr && row->transfer.tid == tid && api::is_final(row->transfer.state);
  });
  const api::TransferSnapshot& row = std::get<api::Event::Transfer>(ended.value).transfer;
  ASSERT_EQ(row.state, api::TransferState::kDone) << row.error.value_or("");

  api::Event received = wait_for_event(cb, [](const api::Event& e) {
    auto* entry = std::get_if<api::Event::Entry>(&e.value);
    return entry != nullptr && entry->entry.kind == storage::EntryKind::kFile;
  });
  const storage::ChatEntry& entry = std::get<api::Event::Entry>(received.value).entry;
  ASSERT_TRUE(entry.file.has_value());
  ASSERT_EQ(entry.file->paths.size(), 1u);
  EXPECT_EQ(testing::file_text(entry.file->paths[0]), bytes);

  quit(a, ca);
  quit(b, cb);
}

// Reads `fd` until the end of its stream; false when 10 s pass without a byte or an end.
bool read_to_end(int fd) {
  char buffer[64 * 1024];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 10'000) <= 0) return false;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return true;  // the end, or a reset
  }
}

TEST_F(ServiceProcessTest, AClientThatNeverReadsStallsNeitherTheEngineNorOtherClients) {
  Device a = make_device("a");
  start(a);
  Result<platform::Fd> stalled = ipc::connect_unix(ipc::service_socket_path(a.data_dir));
  ASSERT_TRUE(stalled.ok());
  ipc::ServiceConnection c = connect(a);

  // Each message is an entry event for every client: far more than the stalled client's
  // socket holds and its queue may keep.
  constexpr int kMessages = 1300;
  const std::string text(16 * 1024, 'm');
  for (int i = 0; i < kMessages; ++i) {
    Result<api::Reply> sent = request(c, R{R::SendMessage{"everyone", std::to_string(i) + text}});
    ASSERT_TRUE(sent.ok()) << i << ": " << sent.status().to_string();
  }
  int entries = 0;
  testing::run_until(io_, [&] {
    while (std::optional<ipc::ClientEvent> e = c.events.try_recv()) {
      auto* event = std::get_if<api::Event>(&e->value);
      if (event == nullptr || !std::holds_alternative<api::Event::Entry>(event->value)) continue;
      EXPECT_EQ(*std::get<api::Event::Entry>(event->value).entry.text,
                std::to_string(entries) + text);
      ++entries;
    }
    return entries == kMessages;
  });
  // The stalled client was let go: it reads what its socket held, then the end.
  EXPECT_TRUE(read_to_end(stalled->get()));
  quit(a, c);
}

}  // namespace
}  // namespace vq::service
