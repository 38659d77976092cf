// Noise CipherState: a ChaCha20-Poly1305 key, or none yet, and the 64-bit nonce counter n.
#ifndef VQ_CORE_NOISE_CIPHER_STATE_H_
#define VQ_CORE_NOISE_CIPHER_STATE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/base/result.h"
#include "core/crypto/chacha20poly1305.h"

namespace vq::noise {

inline constexpr std::size_t kTagSize = crypto::kAeadTagSize;

// Without a key (a handshake before its first DH) encryption and decryption copy the bytes
// unchanged, as Noise defines. With one, every successful operation uses n as the nonce and
// then advances it; n = 2^64-1 is reserved by Noise, so a state that reaches it refuses.
// After split() each direction of a connection owns one CipherState, so n is exactly that
// direction's message counter.
//
// One user at a time. Move-only; clone() gives the handshake its working copies.
class CipherState {
 public:
  // No key.
  CipherState() = default;
  // The key `key`, n = 0.
  explicit CipherState(const crypto::AeadKey& key) : aead_(key) {}

  bool has_key() const { return aead_.has_value(); }
  std::uint64_t nonce() const { return n_; }

  // Encrypts the concatenation of `plaintext` with associated data `ad` into the front of
  // `out` and returns that part of `out`: the plaintext's size plus kTagSize with a key, the
  // plaintext's size without. Fails with "nonce exhausted", leaving n unchanged.
  // REQUIRES: out.size() >= total plaintext size + kTagSize. A part may share storage with
  // `out` only at the very position its ciphertext goes to.
  Result<std::span<std::uint8_t>> encrypt_with_ad(
      std::span<const std::uint8_t> ad, std::span<const std::span<const std::uint8_t>> plaintext,
      std::span<std::uint8_t> out);
  Result<std::span<std::uint8_t>> encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                  std::span<const std::uint8_t> plaintext,
                                                  std::span<std::uint8_t> out) {
    std::span<const std::uint8_t> parts[] = {plaintext};
    return encrypt_with_ad(ad, parts, out);
  }

  // Decrypts `ciphertext` with associated data `ad` into the front of `out` and returns that
  // part of `out`. Fails, leaving n unchanged, with "message too short" (less than a tag),
  // "decrypt failed" (forged, damaged or out of order; `out` is then zero-filled) or
  // "nonce exhausted". Errors are of kind kInvalidData.
  // REQUIRES: out.size() >= ciphertext.size(); `out` may start where `ciphertext` starts.
  Result<std::span<std::uint8_t>> decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                  std::span<const std::uint8_t> ciphertext,
                                                  std::span<std::uint8_t> out);

  // For messages sealed away from this state, later, with a key_copy(): takes the nonces n to
  // n + count - 1 and advances n past them, as `count` successful operations would. Returns
  // the first. Fails with "nonce exhausted", leaving n unchanged, when they would reach the
  // reserved nonce.
  // REQUIRES: has_key().
  Result<std::uint64_t> take_nonces(std::uint64_t count);
  // The key, for operations with taken nonces. REQUIRES: has_key().
  crypto::ChaChaPoly key_copy() const;

  CipherState clone() const;

 private:
  std::optional<crypto::ChaChaPoly> aead_;
  std::uint64_t n_ = 0;
};

}  // namespace vq::noise

#endif  // VQ_CORE_NOISE_CIPHER_STATE_H_
