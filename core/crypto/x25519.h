// X25519 (RFC 7748): Curve25519 key pairs and Diffie-Hellman.
#ifndef VQ_CORE_CRYPTO_X25519_H_
#define VQ_CORE_CRYPTO_X25519_H_

#include <array>
#include <cstdint>

#include "core/base/result.h"
#include "core/crypto/secret.h"

namespace vq::crypto {

inline constexpr std::size_t kX25519KeySize = 32;
using PublicKey = std::array<std::uint8_t, kX25519KeySize>;
using PrivateKey = Secret<kX25519KeySize>;

struct KeyPair {
  PrivateKey private_key;
  PublicKey public_key;
};

// A new key pair from the system's random source.
KeyPair x25519_generate();
// The public key of `private_key`.
PublicKey x25519_public_key(const PrivateKey& private_key);
// The key pair of a given private key (for stored identities and fixed test keys).
KeyPair x25519_key_pair(PrivateKey private_key);
// The shared secret of `private_key` and `peer`. Fails with "x25519 failed" when the result
// is all zeros (a low-order peer key), which a sound peer never sends.
Result<Secret<32>> x25519(const PrivateKey& private_key, const PublicKey& peer);

}  // namespace vq::crypto

#endif  // VQ_CORE_CRYPTO_X25519_H_
