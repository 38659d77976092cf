#include "core/secure/secure_channel.h"

#include <sys/socket.h>

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cassert>
#include <cerrno>
#include <string>
#include <tuple>
#include <utility>

#include "core/async/as_tuple.h"
#include "core/async/spawn.h"
#include "core/async/spawn_blocking.h"
#include "core/base/bytes.h"
#include "core/secure/peer_socket.h"

namespace vq::secure {
namespace {

using async::kAsTuple;

// The first guess at a frame's JSON size: most frames are short chat messages and replies.
constexpr std::size_t kJsonReserve = 128;

std::string frame_json(const wire::Frame& frame) {
  std::string json;
  json.reserve(kJsonReserve);
  wire::write_frame_json(frame, json);
  return json;
}

// The room `size` bytes of JSON text or file data take in a batch, as whole messages.
std::size_t sealed_size(std::size_t size) {
  return size + (size + MAX_PIECE - 1) / MAX_PIECE * kMessageOverhead;
}

// Writes `bytes` whole. write_some rather than async_write: async_write hands the kernel
// 64 KiB per system call, which on a fast link costs as much as the encryption.
asio::awaitable<Status> write_whole(asio::ip::tcp::socket& socket,
                                    std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto [ec, n] =
        co_await socket.async_write_some(asio::buffer(bytes.data(), bytes.size()), kAsTuple);
    if (ec) co_return status_of(ec);
    if (n == 0) co_return Status::io(ErrorKind::kWriteZero, "write zero");
    bytes = bytes.subspan(n);
  }
  co_return Status();
}

// As write_whole, but as much as the socket takes at once is sent from a thread of `pool`, so
// that the kernel's copy runs beside whatever this thread does meanwhile. That thread never
// waits for the peer, and sends on a descriptor of its own, which a close_connection()
// meanwhile leaves open until it is done.
asio::awaitable<Status> write_whole_from(asio::thread_pool& pool, asio::ip::tcp::socket& socket,
                                         std::span<const std::uint8_t> bytes) {
  platform::Fd fd = duplicate_descriptor(socket);
  if (fd.valid()) {
    // Named: the g++ 12 co_await workaround (CMakeLists.txt).
    auto send = [fd = std::move(fd), bytes] { return send_at_once(fd.get(), bytes); };
    Result<std::size_t> taken = co_await async::spawn_blocking(pool, std::move(send));
    if (!taken.ok()) co_return taken.status();
    bytes = bytes.subspan(*taken);
  }
  co_return co_await write_whole(socket, bytes);
}

// Writes a batch set aside while its writer goes on, from `pool` if there is one, shuts the
// sending direction down after it when the writer was shut down meanwhile, and tells the
// writer how the write went. Holds the socket and the batch, so a writer gone meanwhile leaves
// it nothing dangling.
asio::awaitable<void> write_set_aside(std::shared_ptr<asio::ip::tcp::socket> socket,
                                      SharedBatch batch, asio::thread_pool* pool,
                                      std::shared_ptr<bool> then_shut_down,
                                      async::OneShot<Status>::Sender done) {
  Status written;
  if (pool != nullptr) {
    written = co_await write_whole_from(*pool, *socket, batch.bytes());
  } else {
    written = co_await write_whole(*socket, batch.bytes());
  }
  if (*then_shut_down) {
    std::error_code ignored;
    socket->shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  }
  std::move(done).send(std::move(written));
}

}  // namespace

SecureReader::SecureReader(std::shared_ptr<asio::ip::tcp::socket> socket,
                           noise::CipherState receive)
    : socket_(std::move(socket)), decoder_(std::move(receive)) {}

SecureWriter::SecureWriter(std::shared_ptr<asio::ip::tcp::socket> socket, noise::CipherState send)
    : socket_(std::move(socket)), encoder_(std::move(send)) {}

SecureWriter::~SecureWriter() { (void)shutdown(); }

SecureWriter& SecureWriter::operator=(SecureWriter&& other) noexcept {
  if (this != &other) {
    (void)shutdown();
    socket_ = std::move(other.socket_);
    encoder_ = std::move(other.encoder_);
    behind_ = std::move(other.behind_);
    shut_down_behind_ = std::move(other.shut_down_behind_);
    behind_pool_ = other.behind_pool_;
    broken_ = other.broken_;
    shut_down_ = other.shut_down_;
  }
  return *this;
}

Result<std::optional<Incoming>> SecureReader::take_buffered() { return decoder_.next(); }

asio::awaitable<Result<std::optional<Incoming>>> SecureReader::recv_message() {
  for (;;) {
    Result<std::optional<Incoming>> item = decoder_.next();
    if (!item.ok() || item->has_value()) co_return item;
    std::span<std::uint8_t> space = decoder_.input_space();
    auto [ec, n] =
        co_await socket_->async_read_some(asio::buffer(space.data(), space.size()), kAsTuple);
    if (ec == asio::error::eof) {
      Status end = decoder_.end_of_input();
      if (!end.ok()) co_return end;
      co_return std::optional<Incoming>();
    }
    if (ec) co_return status_of(ec);
    decoder_.commit(n);
  }
}

void SecureReader::use_large_input() { decoder_.use_large_input(); }

std::optional<PeerSilence> SecureReader::peer_silence() const {
  if (socket_ == nullptr) return std::nullopt;
  return secure::peer_silence(*socket_);
}

void SecureReader::close_connection() {
  if (socket_ == nullptr) return;
  std::error_code ignored;
  socket_->close(ignored);
}

void SecureReader::set_frame_limit(std::size_t limit) { decoder_.set_frame_limit(limit); }

void SecureReader::set_frame_budget(BudgetShare share) {
  decoder_.set_frame_budget(std::move(share));
}

asio::awaitable<void> SecureReader::wait_readable() {
  // An error here is the socket's, and the read that follows reports it.
  (void)co_await socket_->async_wait(asio::ip::tcp::socket::wait_read, kAsTuple);
}

asio::awaitable<Result<std::optional<wire::Frame>>> SecureReader::recv_frame() {
  Result<std::optional<Incoming>> item = co_await recv_message();
  if (!item.ok()) co_return item.status();
  if (!item->has_value()) co_return std::optional<wire::Frame>();
  if (std::holds_alternative<Data>(**item)) {
    co_return Status::io(ErrorKind::kInvalidData, "unexpected file data");
  }
  co_return std::optional<wire::Frame>(std::get<wire::Frame>(std::move(**item)));
}

Status SecureWriter::usable() const {
  if (broken_) return Status::error("connection broken by an earlier failed send");
  if (shut_down_) return Status::error("connection shut down for sending");
  return Status();
}

asio::awaitable<Status> SecureWriter::write_batch(Write how) {
  // Sealed while the socket still takes the batch before, if one is written behind.
  encoder_.seal_unsealed();
  if (Status st = co_await written_behind(); !st.ok()) co_return st;
  if (encoder_.batch().empty()) co_return Status();
  if (how == Write::kBehind) {
    // The batch leaves in order after everything before it; the next call waits for it.
    auto [done, end] = async::OneShot<Status>::create();
    behind_.emplace(std::move(end));
    shut_down_behind_ = std::make_shared<bool>(false);
    asio::any_io_executor ex = co_await asio::this_coro::executor;
    async::spawn(ex, "batch writer",
                 write_set_aside(socket_, encoder_.set_aside(), behind_pool_, shut_down_behind_,
                                 std::move(done)));
    co_return Status();
  }
  // Until the write completes the stream may hold part of the batch; a failure, or the task
  // abandoning the write, leaves the writer broken.
  broken_ = true;
  if (Status st = co_await write_whole(*socket_, encoder_.batch()); !st.ok()) co_return st;
  encoder_.clear();
  broken_ = false;
  co_return Status();
}

asio::awaitable<Status> SecureWriter::written_behind() {
  if (!behind_) co_return Status();
  // Abandoned while it waits, the writer cannot tell what reached the stream.
  broken_ = true;
  std::optional<Status> written = co_await behind_->recv();
  behind_.reset();
  if (!written) co_return Status::error("batch write lost");
  if (!written->ok()) co_return std::move(*written);
  broken_ = false;
  co_return Status();
}

asio::awaitable<Status> SecureWriter::send_pieces(bool json, std::span<const std::uint8_t> bytes,
                                                  Write how) {
  if (Status st = usable(); !st.ok()) co_return st;
  while (!bytes.empty()) {
    Result<std::size_t> taken = json ? encoder_.add_json(bytes) : encoder_.lay_out_data(bytes);
    if (!taken.ok()) {
      // Messages sealed before the failure used nonces the peer will never see.
      broken_ = true;
      co_return taken.status();
    }
    bytes = bytes.subspan(*taken);
    if (bytes.empty()) break;
    if (Status st = co_await write_batch(how); !st.ok()) co_return st;
  }
  co_return co_await write_batch(how);
}

asio::awaitable<Status> SecureWriter::send_frame(const wire::Frame& frame) {
  std::string json = frame_json(frame);
  if (json.size() > MAX_JSON_MESSAGE)
    co_return Status::io(ErrorKind::kInvalidData, "frame too large");
  co_return co_await send_pieces(true, bytes_of(json), Write::kWhole);
}

asio::awaitable<Status> SecureWriter::send_data(std::span<const std::uint8_t> bytes, Write how) {
  co_return co_await send_pieces(false, bytes, how);
}

asio::awaitable<Status> SecureWriter::write_transport_message(MessageType type,
                                                              std::span<const std::uint8_t> piece) {
  if (Status st = usable(); !st.ok()) co_return st;
  if (piece.size() <= MAX_PIECE) encoder_.reserve(piece.size() + kMessageOverhead);
  if (Status st = encoder_.add(type, piece); !st.ok()) co_return st;
  co_return co_await write_batch(Write::kWhole);
}

Status SecureWriter::queue_frame(const wire::Frame& frame) {
  VQ_TRY(usable());
  std::string json = frame_json(frame);
  if (json.size() > MAX_JSON_MESSAGE) return Status::io(ErrorKind::kInvalidData, "frame too large");
  encoder_.reserve(sealed_size(json.size()));
  Result<std::size_t> taken = encoder_.add_json(bytes_of(json));
  if (!taken.ok()) {
    broken_ = true;
    return taken.status();
  }
  assert(*taken == json.size());
  return Status();
}

Status SecureWriter::queue_data(std::span<const std::uint8_t> bytes) {
  VQ_TRY(usable());
  encoder_.reserve(sealed_size(bytes.size()));
  Result<std::size_t> taken = encoder_.lay_out_data(bytes);
  if (!taken.ok()) {
    broken_ = true;
    return taken.status();
  }
  assert(*taken == bytes.size());
  return Status();
}

asio::awaitable<Status> SecureWriter::flush(Write how) {
  if (Status st = usable(); !st.ok()) co_return st;
  co_return co_await write_batch(how);
}

void SecureWriter::write_behind_on(asio::thread_pool& pool) { behind_pool_ = &pool; }

void SecureWriter::seal_queued() { encoder_.seal_unsealed(); }

asio::awaitable<void> SecureWriter::wait_writable() {
  if (!behind_) co_return;
  co_await behind_->wait_ready();
}

void SecureWriter::abandon_write_behind() {
  if (behind_ && !behind_->ready()) close_connection();
}

void SecureWriter::close_connection() {
  if (socket_ == nullptr) return;
  broken_ = true;
  shut_down_ = true;
  std::error_code ignored;
  socket_->close(ignored);
}

Status SecureWriter::shutdown() {
  if (socket_ == nullptr || shut_down_) return Status();
  shut_down_ = true;
  if (behind_ && !behind_->ready()) {
    *shut_down_behind_ = true;
    return Status();
  }
  std::error_code ec;
  socket_->shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec && ec != std::error_code(ENOTCONN, std::system_category())) return status_of(ec);
  return Status();
}

void SecureChannel::hold_while_open(std::shared_ptr<const void> held) {
  assert(reader.socket_ != nullptr && reader.socket_ == writer.socket_);
  // The socket goes first, then what is held: members go in reverse order.
  struct Holder {
    std::shared_ptr<const void> held;
    std::shared_ptr<asio::ip::tcp::socket> socket;
  };
  auto holder = std::make_shared<Holder>(Holder{std::move(held), std::move(reader.socket_)});
  std::shared_ptr<asio::ip::tcp::socket> tied(holder, holder->socket.get());
  reader.socket_ = tied;
  writer.socket_ = std::move(tied);
}

}  // namespace vq::secure
