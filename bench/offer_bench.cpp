// How long one large offer holds up the receiving engine's thread. The engine runs on the
// main thread with a probe: a timer due every millisecond, which notes the most processor
// time the thread used between two of its wakes (the longest the thread was busy with
// something else) and its worst lateness (which also counts time the system gave to other
// processes). A sending device, on a thread of its own, dials the engine, makes one offer and
// waits for the answer (and, when the offer is accepted, sends its files, which are empty).
// The figures cover the offer to the end of the transfer: everyone else the engine serves
// (chats, other transfers, clients, timers) waits that long at the most.
//
//   offer_bench
#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/crypto/sha256.h"
#include "core/crypto/x25519.h"
#include "core/engine/engine.h"
#include "core/platform/test_dir.h"
#include "core/secure/noise_handshake.h"
#include "core/storage/ids.h"
#include "core/storage/store.h"

namespace {

using namespace vq;
using Clock = std::chrono::steady_clock;
using wire::Frame;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "offer_bench: %s\n", why.c_str());
  std::exit(1);
}

// What the probe saw: the worst lateness of its timer, and the most processor time the
// engine's thread used between two of its wakes. Lateness also counts the time the system
// gave the thread to others (this machine is shared); processor time does not.
struct Stalls {
  Clock::duration late{};
  std::chrono::nanoseconds busy{};
};

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Wakes every millisecond while `running` holds, on the engine's thread, and notes the
// stalls in `seen`.
asio::awaitable<void> probe(std::shared_ptr<bool> running, std::shared_ptr<Stalls> seen) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  Clock::time_point due = Clock::now();
  std::chrono::nanoseconds cpu = thread_cpu_time();
  while (*running) {
    due += std::chrono::milliseconds(1);
    timer.expires_at(due);
    co_await timer.async_wait(asio::use_awaitable);
    Clock::time_point now = Clock::now();
    std::chrono::nanoseconds cpu_now = thread_cpu_time();
    seen->late = std::max(seen->late, now - due);
    seen->busy = std::max(seen->busy, cpu_now - cpu);
    due = now;
    cpu = cpu_now;
  }
}

// The sending device: offers `offer` and, when it is accepted, sends its files (all empty).
// Returns the receiver's first answer.
asio::awaitable<std::string> offer_once(asio::ip::tcp::endpoint at, wire::Offer offer) {
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
  co_await socket.async_connect(at, asio::use_awaitable);
  Result<secure::SecureChannel> ch = co_await secure::noise_handshake(
      std::move(socket), crypto::x25519_generate(), true, secure::ExpectedPeer::anyone());
  if (!ch.ok()) fail(ch.status().to_string());
  Frame hello{Frame::Hello{{2, wire::ConnectionKind::kTransfer, "Bench", "bench", "linux",
                            wire::DeviceKind::kComputer, "9.9", 0}}};
  co_await ch->writer.send_frame(hello);
  co_await ch->reader.recv_frame();  // the welcome
  Frame offered{Frame::Offer{offer}};
  co_await ch->writer.send_frame(offered);
  Result<std::optional<Frame>> answer = co_await ch->reader.recv_frame();
  if (!answer.ok() || !*answer) co_return "no answer";
  if (const auto* error = std::get_if<Frame::Error>(&(*answer)->value)) {
    co_return "error: " + error->message;
  }
  if (!std::holds_alternative<Frame::Accept>((*answer)->value)) co_return "not accepted";
  crypto::Sha256Digest empty = crypto::Sha256().finish();
  for (std::uint32_t idx = 0; idx < offer.files.size(); ++idx) {
    Frame begin{Frame::Begin{offer.tid, idx, 0}};
    static_cast<void>(ch->writer.queue_frame(begin));
    Frame done{Frame::Done{offer.tid, idx, storage::to_hex_32(empty)}};
    static_cast<void>(ch->writer.queue_frame(done));
  }
  co_await ch->writer.flush();
  std::size_t oks = 0;
  while (oks < offer.files.size()) {
    Result<std::optional<Frame>> next = co_await ch->reader.recv_frame();
    if (!next.ok() || !*next) co_return "cut after " + std::to_string(oks) + " oks";
    ++oks;
  }
  co_return "accepted, every file acknowledged";
}

// Runs one offer against a fresh engine; prints the answer and the probe's worst lateness.
void measure(const char* what, const wire::Offer& offer) {
  platform::TestDir dir;
  Result<storage::Store> store = storage::Store::open(dir.path(), "bench");
  if (!store.ok()) fail(store.status().to_string());
  store->config.tcp_port = 0;
  store->config.download_dir = (dir / "downloads").native();
  store->config.auto_accept = true;
  if (Status st = storage::save_config(*store); !st.ok()) fail(st.to_string());

  asio::io_context io;
  asio::thread_pool blocking(4);
  Result<engine::Engine> engine =
      engine::Engine::start(io.get_executor(), blocking, {dir.path(), /*discovery=*/false});
  if (!engine.ok()) fail(engine.status().to_string());
  std::optional<std::uint16_t> port;
  asio::co_spawn(io, engine->snapshot(),
                 [&port](std::exception_ptr, api::Snapshot s) { port = s.tcp_port; });
  while (!port) io.run_one();
  asio::ip::tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), *port);
  // Let start-up settle before the probe starts.
  io.run_for(std::chrono::milliseconds(200));

  auto running = std::make_shared<bool>(true);
  auto seen = std::make_shared<Stalls>();
  asio::co_spawn(io, probe(running, seen), asio::detached);

  std::promise<std::string> answered;
  std::future<std::string> answer = answered.get_future();
  Clock::time_point start = Clock::now();
  std::thread sender([&] {
    asio::io_context peer;
    asio::co_spawn(peer, offer_once(at, offer), [&](std::exception_ptr e, std::string said) {
      answered.set_value(e ? "failed" : said);
    });
    peer.run();
  });
  while (answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    io.run_for(std::chrono::milliseconds(5));
  }
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  sender.join();
  *running = false;
  asio::co_spawn(io, engine->shutdown(), asio::detached);
  io.run_for(std::chrono::seconds(2));
  blocking.join();
  std::printf("%-52s %-36s %6.1f s   engine thread busy at most %6.1f ms (%6.1f ms late)\n", what,
              answer.get().c_str(), took,
              std::chrono::duration<double, std::milli>(seen->busy).count(),
              std::chrono::duration<double, std::milli>(seen->late).count());
}

std::string deep_path(const std::string& top, std::size_t segments, const std::string& seg) {
  std::string path = top;
  for (std::size_t i = 1; i < segments; ++i) path += "/" + seg;
  return path;
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // 20,000 files that all name one path (0.5 MB of offer).
  wire::Offer same{"b1", {{"P", true}}, {}, {"P"}, 0};
  same.files.assign(20'000, wire::OfferFile{"P/same-name.txt", 0});
  measure("20,000 files of one path", same);

  // 4,097 folders of 2,044 segments each, just under the 16 MiB frame cap.
  wire::Offer deep{"b2", {{"P", true}}, {}, {}, 0};
  deep.dirs.assign(4'097, deep_path("P", 2'044, "a"));
  measure("4,097 folders of 2,044 segments", deep);

  // The worst the limits let through: as many segments in all as allowed, each folder a new
  // branch as deep as allowed.
  wire::Offer widest{"b3", {{"P", true}}, {}, {}, 0};
  for (std::size_t i = 0; i < 1'000'000 / 256; ++i) {
    widest.dirs.push_back(deep_path("P/" + std::to_string(i), 255, "a"));
  }
  measure("3,906 folders of 256 segments, each a new branch", widest);

  // Close to the largest offer the frame cap lets through: 20,000 folders of long names.
  wire::Offer largest{"b4", {{"P", true}}, {}, {}, 0};
  for (std::size_t i = 0; i < 20'000; ++i) {
    largest.dirs.push_back("P/" + std::to_string(i) + deep_path("", 5, std::string(200, 'n')));
  }
  measure("20,000 folders of long names, 16 MiB of offer", largest);
}
