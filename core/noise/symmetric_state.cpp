/*
 * Keeps the Noise chaining key, handshake hash and CipherState, and moves data through them in the
 * spec's order. Both h and ck start from the protocol name. mix_hash folds transcript bytes into
 * h, and mix_key rekeys from ck. encrypt_and_hash and decrypt_and_hash use h as associated data
 * and then hash the ciphertext, which binds each message to everything before it. split derives
 * the two transport ciphers from the final ck.
 */
#include "core/noise/symmetric_state.h"

#include <algorithm>

#include "core/base/bytes.h"
#include "core/crypto/hkdf.h"

namespace vq::noise {

SymmetricState::SymmetricState(std::string_view protocol_name) {
  // Names up to exactly 32 bytes are copied in directly. kProtocolName is 33 bytes ("Noise_" 6 +
  // "XX_" 3 + "25519_" 6 + "ChaChaPoly_" 11 + "BLAKE2s" 7), so it is hashed.
  if (protocol_name.size() <= crypto::kBlake2sSize) {
    std::ranges::copy(bytes_of(protocol_name), h_.mutable_bytes().begin());
  } else {
    std::span<const std::uint8_t> parts[] = {bytes_of(protocol_name)};
    h_ = crypto::blake2s_256_secret(parts);
  }
  // ck starts as its own copy of h, so later changes to one leave the other alone.
  ck_ = h_.clone();
}

void SymmetricState::mix_hash(std::span<const std::uint8_t> data) {
  std::span<const std::uint8_t> parts[] = {h_.bytes(), data};
  h_ = crypto::blake2s_256_secret(parts);
}

void SymmetricState::mix_key(std::span<const std::uint8_t> input_key_material) {
  // The first output becomes the new ck. The second keys a fresh CipherState, which replaces the
  // old one and its nonce.
  crypto::HkdfOutput out = crypto::hkdf(ck_, input_key_material);
  ck_ = std::move(out.first);
  cipher_ = CipherState(out.second);
}

Status SymmetricState::encrypt_and_hash(std::span<const std::uint8_t> plaintext, Bytes& message) {
  std::size_t start = message.size();
  // Room is reserved for the tag. On failure the message is cut back to its old length, so the
  // caller sees it unchanged.
  message.resize(start + plaintext.size() + kTagSize);
  Result<std::span<std::uint8_t>> sealed =
      cipher_.encrypt_with_ad(h_.bytes(), plaintext, std::span(message).subspan(start));
  if (!sealed.ok()) {
    message.resize(start);
    return sealed.status();
  }
  // The sealed span can be shorter than the room reserved: without a key, Noise passes the
  // plaintext through untagged.
  message.resize(start + sealed->size());
  mix_hash(std::span(message).subspan(start));
  return Status();
}

Result<Bytes> SymmetricState::decrypt_and_hash(std::span<const std::uint8_t> ciphertext) {
  Bytes plaintext(ciphertext.size());
  Result<std::span<std::uint8_t>> opened =
      cipher_.decrypt_with_ad(h_.bytes(), ciphertext, plaintext);
  if (!opened.ok()) return opened.status();
  plaintext.resize(opened->size());
  // The ciphertext, not the plaintext, is hashed so both sides hash the same bytes. This happens
  // only after a successful open.
  mix_hash(ciphertext);
  return plaintext;
}

std::pair<CipherState, CipherState> SymmetricState::split() const {
  crypto::HkdfOutput out = crypto::hkdf(ck_, {});
  return {CipherState(out.first), CipherState(out.second)};
}

// The default constructor is private, so each member is cloned explicitly.
SymmetricState SymmetricState::clone() const {
  SymmetricState copy;
  copy.ck_ = ck_.clone();
  copy.h_ = h_.clone();
  copy.cipher_ = cipher_.clone();
  return copy;
}

}  // namespace vq::noise
