// Payload throughput of one secure channel over loopback, beside the bare cipher on the same
// data and plain TCP over the same loopback, all in the same run.
//
// The sender sends file data as the transfer does: from a 2 MiB read buffer, one FileData
// message per piece of at most MAX_PIECE bytes, either each written on its own
// (write_transport_message) or the chunk coalesced into few writes (send_data). The two ends
// run on two threads with an io_context each, as two devices would; the clock runs from the
// first byte sent to the last byte received.
//
// On a machine that other work keeps busy the wall clock mostly measures waiting for a core,
// so each figure is also given per CPU second of the busier end (each thread's own CPU
// clock): what the channel costs. The last row streams as the transfer does: each batch is
// written behind the sender, handed to the socket from a pool thread (whose CPU time counts
// as the sending end's) while the sender seals the next one, and the receiver reads into its
// large input.
//
// Usage: secure_channel_bench [MiB to send, default 2048]
#include <time.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <thread>
#include <vector>

#include "core/crypto/chacha20poly1305.h"
#include "core/crypto/x25519.h"
#include "core/secure/message_decoder.h"
#include "core/secure/noise_handshake.h"
#include "core/secure/secure_channel.h"

namespace {

using namespace vq;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkSize = 2 << 20;  // the transfer's read buffer

double mib_per_second(std::uint64_t bytes, Clock::duration elapsed) {
  return static_cast<double>(bytes) / (1 << 20) / std::chrono::duration<double>(elapsed).count();
}

// CPU time used by what `clock` measures: the calling thread or the whole process.
Clock::duration cpu_time(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Clock::duration thread_cpu_time() { return cpu_time(CLOCK_THREAD_CPUTIME_ID); }

// Throughput by the wall clock, and by the CPU time of the busier end.
struct Figures {
  double wall;
  double cpu;
};

// One end's measurements: when it started or finished, and the CPU time it used.
struct End {
  Clock::time_point at;
  Clock::duration cpu{};
};

std::vector<std::uint8_t> chunk_of_data() {
  std::vector<std::uint8_t> chunk(kChunkSize);
  std::uint32_t x = 2463534242u;
  for (std::uint8_t& b : chunk) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return chunk;
}

// Seals `total` bytes of `chunk`, piece by piece, into one reused output buffer.
Figures bare_cipher(const std::vector<std::uint8_t>& chunk, std::uint64_t total) {
  crypto::AeadKey key;
  key.mutable_bytes()[0] = 1;
  crypto::ChaChaPoly aead(key);
  std::vector<std::uint8_t> out(secure::MAX_PIECE + crypto::kAeadTagSize);
  std::uint64_t nonce = 0;
  Clock::time_point start = Clock::now();
  Clock::duration cpu_start = thread_cpu_time();
  for (std::uint64_t sent = 0; sent < total; sent += chunk.size()) {
    for (std::size_t pos = 0; pos < chunk.size(); pos += secure::MAX_PIECE) {
      std::size_t n = std::min(secure::MAX_PIECE, chunk.size() - pos);
      aead.seal(nonce++, {}, std::span(chunk).subspan(pos, n),
                std::span(out).first(n + crypto::kAeadTagSize));
    }
  }
  return {mib_per_second(total, Clock::now() - start),
          mib_per_second(total, thread_cpu_time() - cpu_start)};
}

enum class Mode { kPlainTcp, kEachPiece, kCoalesced, kBehind };

struct Run {
  Mode mode;
  const std::vector<std::uint8_t>& chunk;
  std::uint64_t total;
};

asio::awaitable<void> send_secured(secure::SecureWriter& writer, const Run& run) {
  secure::Write how = run.mode == Mode::kBehind ? secure::Write::kBehind : secure::Write::kWhole;
  for (std::uint64_t sent = 0; sent < run.total; sent += run.chunk.size()) {
    if (run.mode != Mode::kEachPiece) {
      if (!(co_await writer.send_data(run.chunk, how)).ok()) std::abort();
      continue;
    }
    for (std::size_t pos = 0; pos < run.chunk.size(); pos += secure::MAX_PIECE) {
      std::span<const std::uint8_t> piece =
          std::span(run.chunk).subspan(pos, std::min(secure::MAX_PIECE, run.chunk.size() - pos));
      Status st = co_await writer.write_transport_message(secure::MessageType::FileData, piece);
      if (!st.ok()) std::abort();
    }
  }
}

asio::awaitable<void> sender(tcp::socket socket, const Run& run, asio::thread_pool& pool,
                             End& end) {
  if (run.mode == Mode::kPlainTcp) {
    end.at = Clock::now();
    Clock::duration cpu_start = thread_cpu_time();
    // Whole chunks per system call, as the channel writes its batches: asio::async_write
    // would cut them into 64 KiB writes.
    for (std::uint64_t sent = 0; sent < run.total; sent += run.chunk.size()) {
      for (std::size_t done = 0; done < run.chunk.size();) {
        done += co_await socket.async_write_some(
            asio::buffer(run.chunk.data() + done, run.chunk.size() - done), asio::use_awaitable);
      }
    }
    end.cpu = thread_cpu_time() - cpu_start;
    co_return;
  }
  crypto::KeyPair keys = crypto::x25519_generate();
  Result<secure::SecureChannel> channel = co_await secure::noise_handshake(
      std::move(socket), keys, true, secure::ExpectedPeer::anyone());
  if (!channel.ok()) std::abort();
  if (run.mode == Mode::kBehind) channel->writer.write_behind_on(pool);
  end.at = Clock::now();
  Clock::duration cpu_start = thread_cpu_time();
  co_await send_secured(channel->writer, run);
  // The last batch written behind is on its way; the clock stops at the receiving end.
  end.cpu = thread_cpu_time() - cpu_start;
}

asio::awaitable<void> receiver(tcp::socket socket, const Run& run, End& end) {
  Clock::duration cpu_start = thread_cpu_time();
  if (run.mode == Mode::kPlainTcp) {
    // The same read buffer as the channel's reader.
    std::vector<std::uint8_t> buffer(secure::kInputBufferSize);
    for (std::uint64_t received = 0; received < run.total;) {
      received += co_await socket.async_read_some(asio::buffer(buffer), asio::use_awaitable);
    }
  } else {
    crypto::KeyPair keys = crypto::x25519_generate();
    Result<secure::SecureChannel> channel = co_await secure::noise_handshake(
        std::move(socket), keys, false, secure::ExpectedPeer::anyone());
    if (!channel.ok()) std::abort();
    cpu_start = thread_cpu_time();
    if (run.mode == Mode::kBehind) channel->reader.use_large_input();
    for (std::uint64_t received = 0; received < run.total;) {
      Result<std::optional<secure::Incoming>> item = co_await channel->reader.recv_message();
      if (!item.ok() || !item->has_value()) std::abort();
      received += std::get<secure::Data>(**item).bytes.size();
    }
  }
  end.at = Clock::now();
  end.cpu = thread_cpu_time() - cpu_start;
}

Figures measure(const Run& run) {
  asio::io_context sender_io;
  asio::io_context receiver_io;
  tcp::acceptor acceptor(receiver_io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket dialled(sender_io);
  dialled.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  End sent;
  End received;
  asio::thread_pool pool(1);
  asio::co_spawn(sender_io, sender(std::move(dialled), run, pool, sent), asio::detached);
  asio::co_spawn(receiver_io, receiver(std::move(accepted), run, received), asio::detached);
  std::thread receiving([&] { receiver_io.run(); });
  sender_io.run();
  receiving.join();
  // The pool's thread started with the run: all its CPU time was the sending end's.
  asio::post(pool, [&] { sent.cpu += thread_cpu_time(); });
  pool.join();
  Clock::duration busier = std::max(sent.cpu, received.cpu);
  return {mib_per_second(run.total, received.at - sent.at), mib_per_second(run.total, busier)};
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  // Whole chunks: the sender sends nothing shorter, and the receiver waits for all of it.
  std::uint64_t total = ((mib << 20) + kChunkSize - 1) / kChunkSize * kChunkSize;
  std::vector<std::uint8_t> chunk = chunk_of_data();

  Figures bare = bare_cipher(chunk, total);
  Figures plain = measure({Mode::kPlainTcp, chunk, total});
  Figures each = measure({Mode::kEachPiece, chunk, total});
  Figures coalesced = measure({Mode::kCoalesced, chunk, total});
  Figures behind = measure({Mode::kBehind, chunk, total});

  std::printf("payload: %llu MiB in pieces of %zu bytes from 2 MiB chunks\n",
              static_cast<unsigned long long>(total >> 20), secure::MAX_PIECE);
  std::printf("%-40s %19s %19s\n", "", "wall clock", "per CPU second");
  auto row = [&](const char* name, Figures f) {
    std::printf("%-40s %6.0f MiB/s %5.1f%% %6.0f MiB/s %5.1f%%\n", name, f.wall,
                100 * f.wall / bare.wall, f.cpu, 100 * f.cpu / bare.cpu);
  };
  row("bare ChaCha20-Poly1305 seal", bare);
  row("plain TCP over loopback, no encryption", plain);
  row("channel, one write per piece", each);
  row("channel, coalesced writes (send_data)", coalesced);
  row("channel, sealing while writing behind", behind);
  return 0;
}
