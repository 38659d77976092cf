// Test helpers for the receiving side: a secured loopback connection whose sending end a test
// drives by hand, and the bytes and digests of made-up files. For tests only.
#ifndef VQ_CORE_TRANSFER_RECEIVE_RECEIVE_TEST_SUPPORT_H_
#define VQ_CORE_TRANSFER_RECEIVE_RECEIVE_TEST_SUPPORT_H_

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/crypto/sha256.h"
#include "core/secure/secure_channel.h"
#include "core/storage/ids.h"
#include "core/wire/frame.h"

namespace vq::transfer::testing {

// `n` bytes that differ from one position to the next, so a misplaced piece shows.
inline std::string pattern(std::size_t n, std::uint8_t seed = 1) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i * 31 + seed) % 251);
  return bytes;
}

inline std::span<const std::uint8_t> span_of(const std::string& s) { return bytes_of(s); }

// The lower-case hex SHA-256 of `bytes`, as a done frame carries it.
inline std::string sha256_hex(const std::string& bytes) {
  crypto::Sha256 h;
  h.update(span_of(bytes));
  crypto::Sha256Digest d = h.finish();
  return storage::to_hex_32(d);
}

// Every frame the other side sends until it closes its direction; a failed read, file data
// included (no receiver sends any), ends the list too.
inline asio::awaitable<std::vector<wire::Frame>> frames_until_end(secure::SecureReader& reader) {
  std::vector<wire::Frame> frames;
  for (;;) {
    Result<std::optional<wire::Frame>> next = co_await reader.recv_frame();
    if (!next.ok() || !*next) co_return frames;
    frames.push_back(std::move(**next));
  }
}

}  // namespace vq::transfer::testing

#endif  // VQ_CORE_TRANSFER_RECEIVE_RECEIVE_TEST_SUPPORT_H_
