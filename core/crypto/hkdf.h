// HMAC-BLAKE2s and the HKDF that Noise builds on it.
#ifndef VQ_CORE_CRYPTO_HKDF_H_
#define VQ_CORE_CRYPTO_HKDF_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crypto/blake2s.h"
#include "core/crypto/secret.h"

namespace vq::crypto {

inline constexpr std::size_t kBlake2sBlockSize = 64;

// HMAC (RFC 2104) over BLAKE2s-256 of the concatenation of `parts`. Cannot fail.
// REQUIRES: key.size() <= kBlake2sBlockSize (Noise keys are 32 bytes).
Secret<kBlake2sSize> hmac_blake2s(std::span<const std::uint8_t> key,
                                  std::span<const std::span<const std::uint8_t>> parts);

struct HkdfOutput {
  Secret<kBlake2sSize> first;
  Secret<kBlake2sSize> second;
};

// Noise's HKDF with two outputs: temp = HMAC(ck, ikm), first = HMAC(temp, 0x01),
// second = HMAC(temp, first || 0x02). Cannot fail.
HkdfOutput hkdf(const Secret<kBlake2sSize>& chaining_key,
                std::span<const std::uint8_t> input_key_material);

}  // namespace vq::crypto

#endif  // VQ_CORE_CRYPTO_HKDF_H_
