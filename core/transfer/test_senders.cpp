/*
 * Plays the sending device of a transfer by hand against a receiving engine. dial_transfer opens
 * the connection from a chosen loopback address, runs the handshake and trades hello for welcome.
 * The two senders build on it: each sends an offer, reads one answer and, on an accept, acts on
 * the first file. offer_and_stop_after_first_file sends an empty file and closes its side after
 * the ok; quiet_sender begins at the accept's resume offset, sends part of the body and stops.
 */
#include "core/transfer/test_senders.h"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>
#include <variant>

#include "core/secure/noise_handshake.h"
#include "core/transfer/receive/receive_test_support.h"

namespace vq::transfer::testing {

using wire::Frame;

asio::awaitable<std::optional<secure::SecureChannel>> dial_transfer(asio::ip::tcp::endpoint at,
                                                                    std::string from,
                                                                    const crypto::KeyPair& keys) {
  // Binding to `from` with port 0 sets the source address the engine sees, while the system picks
  // the port.
  asio::ip::tcp::socket socket(co_await asio::this_coro::executor, asio::ip::tcp::v4());
  socket.bind({asio::ip::make_address(from), 0});
  co_await socket.async_connect(at, asio::use_awaitable);
  Result<secure::SecureChannel> ch = co_await secure::noise_handshake(
      std::move(socket), keys, true, secure::ExpectedPeer::anyone());
  if (!ch.ok()) co_return std::nullopt;
  Frame hello{Frame::Hello{{2, wire::ConnectionKind::kTransfer, "Mallory", "mallory", "linux",
                            wire::DeviceKind::kComputer, "9.9", 0}}};
  if (!(co_await ch->writer.send_frame(hello)).ok()) co_return std::nullopt;
  Result<std::optional<Frame>> welcome = co_await ch->reader.recv_frame();
  // A failed read, the end of the stream, or any frame but a welcome gives none.
  if (!welcome.ok() || !*welcome || !std::holds_alternative<Frame::Welcome>((*welcome)->value)) {
    co_return std::nullopt;
  }
  co_return std::move(*ch);
}

std::uint64_t resume_offset(const Frame::Accept& accept, std::uint32_t idx) {
  std::uint64_t offset = 0;
  // Every resume point is scanned, so with duplicates for `idx` the last wins; with none the
  // offset stays 0. Example: resume {{0,1},{0,70000}} and idx 0 give 70000.
  for (const wire::ResumePoint& p : accept.resume) offset = p.idx == idx ? p.offset : offset;
  return offset;
}

wire::Offer many_empty_files(std::string tid, std::size_t n) {
  // The total stays 0, as every file added below is empty; each name is "P/", 90 letters and its
  // index.
  wire::Offer offer{std::move(tid), {{"P", true}}, {}, {}, 0};
  for (std::size_t i = 0; i < n; ++i) {
    offer.files.push_back({"P/" + std::string(90, 'f') + std::to_string(i), 0});
  }
  return offer;
}

asio::awaitable<std::optional<Frame>> offer_and_stop_after_first_file(asio::ip::tcp::endpoint at,
                                                                      std::string from,
                                                                      const crypto::KeyPair& keys,
                                                                      wire::Offer offer) {
  std::optional<secure::SecureChannel> ch = co_await dial_transfer(at, std::move(from), keys);
  if (!ch) co_return std::nullopt;
  Frame offered{Frame::Offer{offer}};
  // The status of this write is not looked at; the read below decides what is returned.
  co_await ch->writer.send_frame(offered);
  Result<std::optional<Frame>> answer = co_await ch->reader.recv_frame();
  if (!answer.ok() || !*answer) co_return std::nullopt;
  if (std::holds_alternative<Frame::Accept>((*answer)->value)) {
    Frame begin{Frame::Begin{offer.tid, 0, 0}};
    // The digest of the empty string, matching a file begun at 0 with no data sent.
    Frame done{Frame::Done{offer.tid, 0, sha256_hex("")}};
    co_await ch->writer.send_frame(begin);
    co_await ch->writer.send_frame(done);
    // Its ok, then the end: the first file is recorded before the connection goes.
    static_cast<void>(co_await ch->reader.recv_frame());
    static_cast<void>(ch->writer.shutdown());
    static_cast<void>(co_await frames_until_end(ch->reader));
  }
  co_return std::move(**answer);
}

asio::awaitable<QuietSender> quiet_sender(asio::ip::tcp::endpoint at, wire::Offer offer,
                                          std::string body, std::size_t sent, std::string from,
                                          const crypto::KeyPair& keys) {
  std::optional<secure::SecureChannel> ch = co_await dial_transfer(at, std::move(from), keys);
  if (!ch) co_return QuietSender{};
  Frame offered{Frame::Offer{offer}};
  co_await ch->writer.send_frame(offered);
  Result<std::optional<Frame>> answer = co_await ch->reader.recv_frame();
  // The channel is still returned, so the caller holds the connection even when no answer came.
  if (!answer.ok() || !*answer) co_return QuietSender{std::move(ch), std::nullopt};
  if (const auto* accept = std::get_if<Frame::Accept>(&(*answer)->value)) {
    const std::uint64_t offset = resume_offset(*accept, 0);
    Frame begin{Frame::Begin{offer.tid, 0, offset}};
    co_await ch->writer.send_frame(begin);
    // Requires offset + sent within `body`. Example: a 10-byte body, resume offset 4 and sent 3
    // send bytes 4 to 6.
    if (sent > 0) co_await ch->writer.send_data(span_of(body).subspan(offset, sent));
  }
  co_return QuietSender{std::move(ch), **answer};
}

}  // namespace vq::transfer::testing
