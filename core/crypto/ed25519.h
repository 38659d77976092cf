// Ed25519 (RFC 8032) signature checks with a raw 32-byte public key.
#ifndef VQ_CORE_CRYPTO_ED25519_H_
#define VQ_CORE_CRYPTO_ED25519_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vq::crypto {

inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
using Ed25519PublicKey = std::array<std::uint8_t, kEd25519PublicKeySize>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

// Whether `signature` is `key`'s signature of `message`. False also for a key that is not a
// point of the curve. Any thread.
bool ed25519_verify(const Ed25519PublicKey& key, std::span<const std::uint8_t> message,
                    const Ed25519Signature& signature);

}  // namespace vq::crypto

#endif  // VQ_CORE_CRYPTO_ED25519_H_
