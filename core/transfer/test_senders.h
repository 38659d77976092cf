// Sending devices played by hand over the real protocol, for tests of a receiving engine: any
// key, from any loopback address. For tests only.
//
//   std::optional<secure::SecureChannel> ch =
//       co_await dial_transfer(engine.address(), "127.0.0.2", keys);
#ifndef VQ_CORE_TRANSFER_TEST_SENDERS_H_
#define VQ_CORE_TRANSFER_TEST_SENDERS_H_

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/crypto/x25519.h"
#include "core/secure/secure_channel.h"
#include "core/wire/frame.h"
#include "core/wire/offer.h"

namespace vq::transfer::testing {

// Dials `at` from the loopback address `from` as the device of `keys`, named "Mallory" with the
// technical name "mallory", greets as a transfer connection and reads the welcome. None when a
// step fails.
asio::awaitable<std::optional<secure::SecureChannel>> dial_transfer(asio::ip::tcp::endpoint at,
                                                                    std::string from,
                                                                    const crypto::KeyPair& keys);

// The bytes of file `idx` that `accept` says the receiver holds: where its sender begins it.
std::uint64_t resume_offset(const wire::Frame::Accept& accept, std::uint32_t idx);

// An offer of `n` empty files with long names in one folder "P", whose JSON text is about 120
// bytes a file.
wire::Offer many_empty_files(std::string tid, std::size_t n);

// Dials as dial_transfer does and offers `offer`, whose first file is empty. Once accepted, sends
// that file, waits for its ok and ends its sending direction, as a sender cut after its first file
// would; then reads until the receiver closes. Returns the answer to the offer; none when the
// connection closed first.
asio::awaitable<std::optional<wire::Frame>> offer_and_stop_after_first_file(
    asio::ip::tcp::endpoint at, std::string from, const crypto::KeyPair& keys, wire::Offer offer);

// A sender (dial_transfer) that offers `offer`, whose first file holds `body`, and once accepted
// begins that file at the offset the accept names, sends the next `sent` bytes of it and goes
// quiet with the connection open. With a resume point and nothing sent, it is a resume in the
// protocol's own order while the sender reads and hashes what the receiver holds.
struct QuietSender {
  std::optional<secure::SecureChannel> channel;
  std::optional<wire::Frame> answer;  // none when the connection closed first
};
asio::awaitable<QuietSender> quiet_sender(asio::ip::tcp::endpoint at, wire::Offer offer,
                                          std::string body, std::size_t sent, std::string from,
                                          const crypto::KeyPair& keys);

}  // namespace vq::transfer::testing

#endif  // VQ_CORE_TRANSFER_TEST_SENDERS_H_
