/*
 * Implements the Noise cipher state. Without a key it copies bytes through; with a key it seals or
 * opens using the counter as nonce, and advances the counter only on success. take_nonces reserves
 * a run of nonces for sealing elsewhere with key_copy(). clone() copies the key and the counter
 * for the handshake's working copies.
 */
#include "core/noise/cipher_state.h"

#include <cassert>
#include <cstring>
#include <limits>

namespace vq::noise {
namespace {

// The value 2^64-1, which Noise reserves and never uses as a nonce.
constexpr std::uint64_t kReservedNonce = std::numeric_limits<std::uint64_t>::max();

Status invalid(const char* text) { return Status::io(ErrorKind::kInvalidData, text); }

}  // namespace

Result<std::span<std::uint8_t>> CipherState::encrypt_with_ad(
    std::span<const std::uint8_t> ad, std::span<const std::span<const std::uint8_t>> plaintext,
    std::span<std::uint8_t> out) {
  std::size_t size = 0;
  for (std::span<const std::uint8_t> part : plaintext) size += part.size();
  if (!has_key()) {
    assert(out.size() >= size);
    std::size_t pos = 0;
    for (std::span<const std::uint8_t> part : plaintext) {
      // memmove is used because a part may overlap out, and empty parts are skipped so that no
      // null pointer reaches it.
      if (!part.empty()) std::memmove(out.data() + pos, part.data(), part.size());
      pos += part.size();
    }
    return out.first(size);
  }
  // This is checked before sealing, so a refused call leaves both n and out untouched.
  if (n_ == kReservedNonce) return invalid("nonce exhausted");
  assert(out.size() >= size + kTagSize);
  std::span<std::uint8_t> sealed = out.first(size + kTagSize);
  aead_->seal(n_, ad, plaintext, sealed);
  ++n_;
  return sealed;
}

Result<std::span<std::uint8_t>> CipherState::decrypt_with_ad(
    std::span<const std::uint8_t> ad, std::span<const std::uint8_t> ciphertext,
    std::span<std::uint8_t> out) {
  assert(out.size() >= ciphertext.size());
  if (!has_key()) {
    if (!ciphertext.empty()) std::memmove(out.data(), ciphertext.data(), ciphertext.size());
    return out.first(ciphertext.size());
  }
  if (ciphertext.size() < kTagSize) return invalid("message too short");
  if (n_ == kReservedNonce) return invalid("nonce exhausted");
  std::span<std::uint8_t> plain = out.first(ciphertext.size() - kTagSize);
  if (!aead_->open(n_, ad, ciphertext, plain)) return invalid("decrypt failed");
  ++n_;
  return plain;
}

Result<std::uint64_t> CipherState::take_nonces(std::uint64_t count) {
  assert(has_key());
  // The check is written as a subtraction so that n + count cannot overflow. With n = 10, a count
  // up to 2^64-11 passes and leaves n at most at the reserved value, never past it.
  if (count > kReservedNonce - n_) return invalid("nonce exhausted");
  std::uint64_t first = n_;
  n_ += count;
  return first;
}

crypto::ChaChaPoly CipherState::key_copy() const {
  assert(has_key());
  return aead_->clone();
}

CipherState CipherState::clone() const {
  CipherState copy;
  if (aead_) copy.aead_.emplace(aead_->clone());
  copy.n_ = n_;
  return copy;
}

}  // namespace vq::noise
