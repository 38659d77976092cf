// File transfer between two engines over loopback: one 1 GiB file, then a folder of 10,000
// files of 4 KiB, each timed from the send request until the receiving engine has verified
// and placed every file. Beside them, the single-core speed of SHA-256 and of
// ChaCha20-Poly1305, the two passes every byte takes on each side; the big file's throughput
// is also given as a share of the slower of the two.
//
// Each engine runs on a thread and a blocking pool of its own, as two processes would.
//
//   transfer_bench [big file MiB] [small files]     (defaults 1024 and 10000)
//   transfer_bench --primitives                      only the two single-core speeds
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/async/broadcast.h"
#include "core/crypto/chacha20poly1305.h"
#include "core/crypto/sha256.h"
#include "core/engine/engine.h"
#include "core/platform/test_dir.h"
#include "core/storage/store.h"

namespace {

using namespace vq;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;
// A transfer that takes longer than this is reported as stuck rather than waited for.
constexpr auto kGiveUp = std::chrono::minutes(10);

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Hands the engine's reply to `request` to `replied`. A coroutine of its own: co_spawn's
// completion handler needs a default value of the result, which Result has not.
asio::awaitable<void> reply_to(std::shared_ptr<engine::Engine> engine, api::Request request,
                               std::promise<Result<api::Reply>>* replied) {
  replied->set_value(co_await engine->handle(std::move(request)));
}

// One engine: its folder, runtime thread and pool.
class Engine {
 public:
  // Runs `f` on the engine's thread and returns its result.
  template <class F>
  auto on_thread(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }

  explicit Engine(const std::string& name) {
    Result<storage::Store> store = storage::Store::open(dir_.path(), name);
    if (!store.ok()) fail(store.status().to_string());
    store->config.tcp_port = 0;
    store->config.download_dir = (dir_ / "downloads").native();
    if (Status st = storage::save_config(*store); !st.ok()) fail(st.to_string());
    thread_ = std::thread([this] { io_.run(); });
    engine_ = on_thread([this] {
      Result<engine::Engine> e =
          engine::Engine::start(io_.get_executor(), pool_, {dir_.path(), /*discovery=*/false});
      if (!e.ok()) fail(e.status().to_string());
      return std::make_shared<engine::Engine>(std::move(*e));
    });
  }
  ~Engine() {
    on_thread([this] {
      asio::co_spawn(io_, engine_->shutdown(), asio::detached);
      return 0;
    });
    work_.reset();
    thread_.join();
    pool_.join();
  }

  static void fail(const std::string& why) {
    std::fprintf(stderr, "transfer_bench: %s\n", why.c_str());
    std::exit(1);
  }

  const fs::path& dir() const { return dir_.path(); }
  // Runs `request` on the engine's thread and returns its reply; fails the program on an
  // error.
  api::Reply ask(api::Request::Variant request) {
    std::promise<Result<api::Reply>> replied;
    std::future<Result<api::Reply>> reply = replied.get_future();
    on_thread([&] {
      asio::co_spawn(io_, reply_to(engine_, api::Request{std::move(request)}, &replied),
                     asio::detached);
      return 0;
    });
    Result<api::Reply> answer = reply.get();
    if (!answer.ok()) fail(answer.status().to_string());
    return std::move(*answer);
  }
  // Every event the engine publishes from now on, received on its thread.
  async::Broadcast<api::Event>::Receiver subscribe() {
    return on_thread([this] { return engine_->events().subscribe(); });
  }
  asio::io_context& io() { return io_; }

 private:
  platform::TestDir dir_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  asio::thread_pool pool_{4};
  std::thread thread_;
  std::shared_ptr<engine::Engine> engine_;
};

// Completes `done` once `node` publishes transfer `tid` in a final state.
asio::awaitable<void> watch(async::Broadcast<api::Event>::Receiver events, std::string tid,
                            std::shared_ptr<std::promise<api::TransferSnapshot>> done) {
  for (;;) {
    auto item = co_await events.recv();
    if (std::holds_alternative<async::Closed>(item)) co_return;
    const auto* event = std::get_if<api::Event>(&item);
    if (event == nullptr) continue;
    const auto* t = std::get_if<api::Event::Transfer>(&event->value);
    if (t == nullptr || t->transfer.tid != tid || t->transfer.state < api::TransferState::kDone) {
      continue;
    }
    done->set_value(t->transfer);
    co_return;
  }
}

// Sends `paths` from `from` to the device `to_id` of `to`; returns the seconds until `to`
// reports the transfer done.
double send_and_wait(Engine& from, Engine& to, const std::string& to_id,
                     std::vector<std::string> paths) {
  auto done = std::make_shared<std::promise<api::TransferSnapshot>>();
  std::future<api::TransferSnapshot> finished = done->get_future();
  // Subscribed before the request: the receiver may finish a small transfer before the
  // sender's reply comes back.
  async::Broadcast<api::Event>::Receiver events = to.subscribe();
  Clock::time_point start = Clock::now();
  api::Reply sent = from.ask(api::Request::SendFiles{to_id, std::move(paths)});
  std::string tid = std::get<api::Reply::Transfer>(sent.value).tid;
  to.on_thread([&] {
    asio::co_spawn(to.io(), watch(std::move(events), tid, done), asio::detached);
    return 0;
  });
  if (finished.wait_for(kGiveUp) != std::future_status::ready) Engine::fail("transfer stuck");
  api::TransferSnapshot row = finished.get();
  if (row.state != api::TransferState::kDone) {
    Engine::fail("transfer ended " +
                 std::string(api::kTransferStateWords[static_cast<int>(row.state)]) + ": " +
                 row.error.value_or(""));
  }
  return seconds_since(start);
}

void write_file(const fs::path& path, std::size_t size, std::uint8_t seed) {
  std::vector<char> block(kMiB);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + seed);
  std::ofstream out(path, std::ios::binary);
  for (std::size_t left = size; left > 0;) {
    std::size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

double sha256_mb_per_s(const std::vector<std::uint8_t>& chunk, std::size_t rounds) {
  crypto::Sha256 sha;
  Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < rounds; ++i) sha.update(chunk);
  (void)sha.finish();
  return static_cast<double>(chunk.size() * rounds) / 1e6 / seconds_since(start);
}

double chacha_mb_per_s(const std::vector<std::uint8_t>& chunk, std::size_t rounds) {
  crypto::AeadKey key{};
  crypto::ChaChaPoly aead(key);
  constexpr std::size_t kPiece = 65'518;  // one transport message
  std::vector<std::uint8_t> out(kPiece + crypto::kAeadTagSize);
  std::uint64_t nonce = 0;
  Clock::time_point start = Clock::now();
  for (std::size_t i = 0; i < rounds; ++i) {
    for (std::size_t pos = 0; pos < chunk.size(); pos += kPiece) {
      std::size_t n = std::min(kPiece, chunk.size() - pos);
      aead.seal(nonce++, {}, std::span(chunk).subspan(pos, n),
                std::span(out).first(n + crypto::kAeadTagSize));
    }
  }
  return static_cast<double>(chunk.size() * rounds) / 1e6 / seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  bool primitives_only = argc > 1 && std::string_view(argv[1]) == "--primitives";
  std::size_t big_mib = argc > 1 && !primitives_only ? std::strtoull(argv[1], nullptr, 10) : 1024;
  std::size_t small_count = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10'000;

  std::vector<std::uint8_t> chunk(kMiB, 0x5a);
  double sha = sha256_mb_per_s(chunk, 512);
  double chacha = chacha_mb_per_s(chunk, 512);
  double slower = std::min(sha, chacha);
  std::printf("SHA-256, one core:            %8.0f MB/s\n", sha);
  std::printf("ChaCha20-Poly1305, one core:  %8.0f MB/s\n", chacha);
  std::fflush(stdout);
  if (primitives_only) return 0;

  Engine alpha("alpha");
  Engine bravo("bravo");
  // Alpha meets bravo by a connect link that names bravo's loopback address.
  api::Reply hello = bravo.ask(api::Request::Hello{api::Role::kCli});
  const api::Snapshot& state = std::get<api::Reply::Snapshot>(hello.value).snapshot;
  const std::string bravo_id = state.device_id;
  alpha.ask(api::Request::AddFromLink{"parcelwick://add?id=" + bravo_id + "&p=" +
                                      std::to_string(state.tcp_port) + "&h=127.0.0.1&n=bravo"});

  fs::path big = alpha.dir() / "big.bin";
  write_file(big, big_mib * kMiB, 7);
  // The disk writing back the file just made would compete with the transfer's own writes.
  ::sync();
  double big_s = send_and_wait(alpha, bravo, bravo_id, {big.native()});
  double big_mb_s = static_cast<double>(big_mib * kMiB) / 1e6 / big_s;
  std::printf("one file of %zu MiB:          %8.2f s  %8.0f MB/s  %.2f of the slower primitive\n",
              big_mib, big_s, big_mb_s, big_mb_s / slower);
  std::fflush(stdout);
  fs::remove(big);

  fs::path folder = alpha.dir() / "small";
  fs::create_directories(folder);
  for (std::size_t i = 0; i < small_count; ++i) {
    write_file(folder / ("f" + std::to_string(i)), 4096, static_cast<std::uint8_t>(i));
  }
  double small_s = send_and_wait(alpha, bravo, bravo_id, {folder.native()});
  std::printf("%zu files of 4 KiB:        %8.2f s  %8.0f files/s\n", small_count, small_s,
              static_cast<double>(small_count) / small_s);
  return 0;
}
