// ChaCha20-Poly1305 (RFC 8439) with the nonce laid out as Noise uses it: four zero bytes, then
// a 64-bit counter little-endian.
#ifndef VQ_CORE_CRYPTO_CHACHA20POLY1305_H_
#define VQ_CORE_CRYPTO_CHACHA20POLY1305_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/crypto/secret.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace vq::crypto {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadTagSize = 16;
using AeadKey = Secret<kAeadKeySize>;

// One key, ready to seal and open any number of messages. The OpenSSL context is built once,
// so a stream of messages costs no allocation and no key set-up per message; the context
// wipes the key when the object dies.
//
// Not thread-safe: one user at a time. Move-only; clone() gives an independent copy.
class ChaChaPoly {
 public:
  explicit ChaChaPoly(const AeadKey& key);
  ~ChaChaPoly();
  ChaChaPoly(ChaChaPoly&& other) noexcept;
  ChaChaPoly& operator=(ChaChaPoly&& other) noexcept;
  ChaChaPoly(const ChaChaPoly&) = delete;
  ChaChaPoly& operator=(const ChaChaPoly&) = delete;

  ChaChaPoly clone() const;

  // Encrypts the concatenation of `plaintext` with nonce `counter` and associated data `ad`
  // into `out`: the ciphertext, as long as the plaintext, then the 16-byte tag. Cannot fail.
  // REQUIRES: out.size() == total plaintext size + kAeadTagSize. A part may share storage
  // with `out` only at the very position its ciphertext goes to (in-place encryption).
  void seal(std::uint64_t counter, std::span<const std::uint8_t> ad,
            std::span<const std::span<const std::uint8_t>> plaintext, std::span<std::uint8_t> out);
  void seal(std::uint64_t counter, std::span<const std::uint8_t> ad,
            std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> out) {
    std::span<const std::uint8_t> parts[] = {plaintext};
    seal(counter, ad, parts, out);
  }

  // Decrypts `ciphertext` (ciphertext proper, then the tag) into `out`. Returns false when the
  // tag does not verify; `out` is then zero-filled, so unauthenticated bytes never escape.
  // REQUIRES: ciphertext.size() >= kAeadTagSize, out.size() == ciphertext.size() -
  // kAeadTagSize. `out` may start where `ciphertext` starts (in-place decryption).
  [[nodiscard]] bool open(std::uint64_t counter, std::span<const std::uint8_t> ad,
                          std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out);

 private:
  explicit ChaChaPoly(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
  EVP_CIPHER_CTX* ctx_;  // owned; never null except in a moved-from object
};

}  // namespace vq::crypto

#endif  // VQ_CORE_CRYPTO_CHACHA20POLY1305_H_
