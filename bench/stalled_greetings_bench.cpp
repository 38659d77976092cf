// Memory that connections stalled in their greeting make a running service hold, as a host on
// the network can cause: each caller completes the handshake, sends the first piece of a
// hello as large as the greeting limit lets it, and never finishes it.
//
// Starts parcelwick-service in a fresh data directory, reads its resident memory (VmRSS), opens
// the callers (8 from each of 127.0.0.2 to 127.0.0.9, the most the service lets greet at
// once), reads the memory again once they have sent, and prints the difference per caller.
// It then shows that a caller which tries a larger piece is dropped.
//
//   stalled_greetings_bench path/to/parcelwick-service [callers] [piece]
//                                          (defaults 64 and the greeting limit, 4096 bytes)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/x25519.h"
#include "core/platform/test_dir.h"
#include "core/secure/noise_handshake.h"
#include "core/storage/store.h"

extern char** environ;

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

// Resident memory of process `pid` in KiB, from /proc; 0 when it cannot be read.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// One caller: connects from `from`, completes the handshake with a fresh key and sends the
// first piece of a hello, `piece` bytes long; the connection, or nothing when that failed.
asio::awaitable<std::optional<vq::secure::SecureChannel>> stall(asio::ip::address from,
                                                                std::uint16_t port,
                                                                std::size_t piece) {
  tcp::socket socket(co_await asio::this_coro::executor);
  socket.open(tcp::v4());
  socket.bind(tcp::endpoint(from, 0));
  co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port),
                                asio::use_awaitable);
  static std::vector<std::unique_ptr<vq::crypto::KeyPair>> keys;
  keys.push_back(std::make_unique<vq::crypto::KeyPair>(vq::crypto::x25519_generate()));
  vq::Result<vq::secure::SecureChannel> channel = co_await vq::secure::noise_handshake(
      std::move(socket), *keys.back(), true, vq::secure::ExpectedPeer::anyone());
  if (!channel.ok()) co_return std::nullopt;
  std::string hello = "{\"t\":\"hello\",\"name\":\"" + std::string(piece - 21, 'x');
  vq::Status sent = co_await channel->writer.write_transport_message(
      vq::secure::MessageType::JsonMore,
      {reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()});
  if (!sent.ok()) co_return std::nullopt;
  co_return std::move(*channel);
}

// Whether the service has closed `channel`: a receive ends at once.
bool closed(asio::io_context& io, vq::secure::SecureChannel& channel) {
  auto probe = [&]() -> asio::awaitable<bool> {
    vq::Result<std::optional<vq::secure::Incoming>> next = co_await channel.reader.recv_message();
    co_return !next.ok() || !next->has_value();
  };
  std::future<bool> done = asio::co_spawn(io, probe(), asio::use_future);
  io.restart();
  io.run_for(2s);
  return done.wait_for(0s) == std::future_status::ready && done.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stalled_greetings_bench path/to/parcelwick-service [callers]\n");
    return 2;
  }
  std::size_t callers = argc > 2 ? std::stoul(argv[2]) : 64;
  std::size_t piece = argc > 3 ? std::stoul(argv[3]) : vq::secure::kMaxGreetingJson;
  vq::platform::TestDir dir;
  std::uint16_t port = free_port();
  {
    vq::Result<vq::storage::Store> store = vq::storage::Store::open(dir / "data", "bench");
    if (!store.ok()) {
      std::fprintf(stderr, "cannot prepare the data directory: %s\n",
                   store.status().to_string().c_str());
      return 1;
    }
    store->config.tcp_port = port;
    if (vq::Status saved = vq::storage::save_config(*store); !saved.ok()) {
      std::fprintf(stderr, "cannot write the settings: %s\n", saved.to_string().c_str());
      return 1;
    }
  }
  std::filesystem::create_directories(dir / "run");
  std::vector<std::string> env = {"PARCELWICK_DIR=" + (dir / "data").string(),
                                  "XDG_RUNTIME_DIR=" + (dir / "run").string(), "VQ_NO_DISCOVERY=1",
                                  "HOME=" + dir.path().string()};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* args[] = {argv[1], nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[1], nullptr, nullptr, args, envp.data()) != 0) {
    std::fprintf(stderr, "cannot start %s\n", argv[1]);
    return 1;
  }

  asio::io_context io;
  // The service listens once its port takes a connection.
  for (int i = 0; i < 200; ++i) {
    tcp::socket probe(io);
    asio::error_code ec;
    probe.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) break;
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1s);  // the probes' greetings time out or end
  long before = rss_kib(pid);

  std::vector<vq::secure::SecureChannel> held;
  for (std::size_t i = 0; i < callers; ++i) {
    asio::ip::address from = asio::ip::make_address("127.0.0." + std::to_string(2 + i / 8));
    std::future<std::optional<vq::secure::SecureChannel>> made =
        asio::co_spawn(io, stall(from, port, piece), asio::use_future);
    io.restart();
    io.run();
    std::optional<vq::secure::SecureChannel> channel = made.get();
    if (channel) held.push_back(std::move(*channel));
  }
  std::this_thread::sleep_for(1s);  // the service reads what they sent
  long after = rss_kib(pid);
  std::printf("callers stalled in their greeting: %zu (of %zu), %zu bytes of hello each\n",
              held.size(), callers, piece);
  std::printf("service memory: %ld KiB before, %ld KiB after: %.1f KiB per caller\n", before, after,
              held.empty() ? 0.0 : static_cast<double>(after - before) / held.size());

  std::optional<vq::secure::SecureChannel> larger;
  {
    std::future<std::optional<vq::secure::SecureChannel>> made = asio::co_spawn(
        io, stall(asio::ip::make_address("127.0.0.10"), port, 60'000), asio::use_future);
    io.restart();
    io.run();
    larger = made.get();
  }
  std::printf("a caller sending a 60,000-byte piece of its hello: %s\n",
              !larger || closed(io, *larger) ? "dropped" : "still held");

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 0;
}
