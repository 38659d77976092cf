/*
 * Wraps one OpenSSL ChaCha20-Poly1305 context in which the constructor sets the key once. Each
 * seal or open call only re-initialises that context with a nonce built from the counter and the
 * encrypt or decrypt flag, then feeds the associated data and then the payload. Sealing reads the
 * tag after the final call and appends it to the ciphertext. Opening copies the tag off the end
 * and sets it before the final call, and zeroes `out` if it fails. clone() copies the whole
 * context, key included.
 */
#include "core/crypto/chacha20poly1305.h"

#include <openssl/evp.h>

#include <array>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vq::crypto {
namespace {

using Nonce = std::array<std::uint8_t, 12>;

// Counter 0x0102030405060708 gives 00 00 00 00 08 07 06 05 04 03 02 01: the low byte lands at
// index 4, and the first four bytes stay zero.
Nonce nonce_of(std::uint64_t counter) {
  Nonce n{};
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  return n;
}

// Every OpenSSL failure below is a lack of memory or a misuse of the API, never bad input:
// going on would be unsafe, so it ends the process.
void check(int openssl_result) {
  if (openssl_result != 1) std::abort();
}

// OpenSSL takes int lengths, so every span handed to it must stay within INT_MAX.
int int_size(std::size_t n) {
  assert(n <= INT_MAX);
  return static_cast<int>(n);
}

// Sets a fresh nonce and mixes in the associated data; the key stays in the context.
void start(EVP_CIPHER_CTX* ctx, std::uint64_t counter, std::span<const std::uint8_t> ad,
           int encrypt) {
  Nonce nonce = nonce_of(counter);
  // Null cipher and key keep what the constructor set, and the flag lets the one context switch
  // between sealing and opening.
  check(EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), encrypt, nullptr));
  if (!ad.empty()) {
    int len = 0;
    // A null output pointer makes OpenSSL authenticate these bytes as associated data instead of
    // encrypting them.
    check(EVP_CipherUpdate(ctx, nullptr, &len, ad.data(), int_size(ad.size())));
  }
}

}  // namespace

ChaChaPoly::ChaChaPoly(const AeadKey& key) : ctx_(EVP_CIPHER_CTX_new()) {
  if (ctx_ == nullptr) std::abort();
  check(EVP_CipherInit_ex2(ctx_, EVP_chacha20_poly1305(), key.bytes().data(), nullptr, 1, nullptr));
}

ChaChaPoly::~ChaChaPoly() { EVP_CIPHER_CTX_free(ctx_); }

ChaChaPoly::ChaChaPoly(ChaChaPoly&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

ChaChaPoly& ChaChaPoly::operator=(ChaChaPoly&& other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

// The copy carries the cipher and key, so the clone seals and opens without setting the key again.
ChaChaPoly ChaChaPoly::clone() const {
  EVP_CIPHER_CTX* copy = EVP_CIPHER_CTX_new();
  if (copy == nullptr) std::abort();
  check(EVP_CIPHER_CTX_copy(copy, ctx_));
  return ChaChaPoly(copy);
}

void ChaChaPoly::seal(std::uint64_t counter, std::span<const std::uint8_t> ad,
                      std::span<const std::span<const std::uint8_t>> plaintext,
                      std::span<std::uint8_t> out) {
  assert(out.size() >= kAeadTagSize);
  start(ctx_, counter, ad, 1);
  std::size_t pos = 0;
  for (std::span<const std::uint8_t> part : plaintext) {
    if (part.empty()) continue;
    int len = 0;
    check(EVP_CipherUpdate(ctx_, out.data() + pos, &len, part.data(), int_size(part.size())));
    // pos advances by what OpenSSL wrote for this part, so each part's ciphertext follows the
    // previous one with no gap.
    pos += static_cast<std::size_t>(len);
  }
  int len = 0;
  // Ends the message so the tag can be read; the assert below then requires the ciphertext to have
  // filled everything before the tag.
  check(EVP_CipherFinal_ex(ctx_, out.data() + pos, &len));
  pos += static_cast<std::size_t>(len);
  assert(pos + kAeadTagSize == out.size());
  check(EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, out.data() + pos));
}

bool ChaChaPoly::open(std::uint64_t counter, std::span<const std::uint8_t> ad,
                      std::span<const std::uint8_t> ciphertext, std::span<std::uint8_t> out) {
  assert(ciphertext.size() >= kAeadTagSize);
  assert(out.size() == ciphertext.size() - kAeadTagSize);
  std::array<std::uint8_t, kAeadTagSize> tag;
  // The tag is the last 16 bytes: for a 59-byte ciphertext it starts at offset 43, right after the
  // 43 bytes that `out` receives.
  std::memcpy(tag.data(), ciphertext.data() + out.size(), kAeadTagSize);
  start(ctx_, counter, ad, 0);
  int len = 0;
  // For an empty payload len stays 0, so the final call writes at the start of `out`.
  if (!out.empty()) {
    check(EVP_CipherUpdate(ctx_, out.data(), &len, ciphertext.data(), int_size(out.size())));
  }
  // The expected tag must be set before the final call, which compares it with the tag computed
  // over the ad and ciphertext.
  check(EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag.data()));
  if (EVP_CipherFinal_ex(ctx_, out.data() + len, &len) != 1) {
    wipe(out);
    return false;
  }
  return true;
}

}  // namespace vq::crypto
