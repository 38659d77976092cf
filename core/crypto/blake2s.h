// BLAKE2s-256 (RFC 7693): 32-byte digest, no key, salt or personalisation.
#ifndef VQ_CORE_CRYPTO_BLAKE2S_H_
#define VQ_CORE_CRYPTO_BLAKE2S_H_

#include <array>
#include <cstdint>
#include <span>

#include "core/crypto/secret.h"

namespace vq::crypto {

inline constexpr std::size_t kBlake2sSize = 32;
using Blake2sDigest = std::array<std::uint8_t, kBlake2sSize>;

// The digest of the concatenation of `parts`. Cannot fail.
Blake2sDigest blake2s_256(std::span<const std::span<const std::uint8_t>> parts);
inline Blake2sDigest blake2s_256(std::span<const std::uint8_t> data) {
  std::span<const std::uint8_t> parts[] = {data};
  return blake2s_256(parts);
}
// The same digest kept as key material, for hashes that keys are made of. Cannot fail.
Secret<kBlake2sSize> blake2s_256_secret(std::span<const std::span<const std::uint8_t>> parts);

}  // namespace vq::crypto

#endif  // VQ_CORE_CRYPTO_BLAKE2S_H_
