// Noise SymmetricState for BLAKE2s and ChaCha20-Poly1305: the chaining key ck, the handshake
// hash h, and the CipherState that ck keys.
#ifndef VQ_CORE_NOISE_SYMMETRIC_STATE_H_
#define VQ_CORE_NOISE_SYMMETRIC_STATE_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.h"
#include "core/crypto/blake2s.h"
#include "core/crypto/secret.h"
#include "core/noise/cipher_state.h"

namespace vq::noise {

using Bytes = std::vector<std::uint8_t>;
using HashValue = crypto::Secret<crypto::kBlake2sSize>;

// One user at a time. Move-only; clone() for working copies. Every member is key material
// (h included: it must not reach a log) and is wiped when the object dies.
class SymmetricState {
 public:
  // InitializeSymmetric: h = the protocol name padded with zeros to 32 bytes, or its hash
  // when longer; ck = h; no key.
  explicit SymmetricState(std::string_view protocol_name);

  // h = HASH(h || data).
  void mix_hash(std::span<const std::uint8_t> data);
  // ck, k = HKDF(ck, input_key_material); n = 0.
  void mix_key(std::span<const std::uint8_t> input_key_material);
  // Appends EncryptWithAd(h, plaintext) to `message`, then mixes that ciphertext into h.
  // Fails as CipherState::encrypt_with_ad does, leaving `message` and h unchanged.
  Status encrypt_and_hash(std::span<const std::uint8_t> plaintext, Bytes& message);
  // The plaintext of DecryptWithAd(h, ciphertext); on success the ciphertext is mixed into h.
  // Fails as CipherState::decrypt_with_ad does, leaving h unchanged.
  Result<Bytes> decrypt_and_hash(std::span<const std::uint8_t> ciphertext);
  // The two transport CipherStates, HKDF(ck, empty): first the one for messages from the
  // initiator, then the one for messages from the responder.
  std::pair<CipherState, CipherState> split() const;

  const HashValue& handshake_hash() const { return h_; }

  SymmetricState clone() const;

 private:
  SymmetricState() = default;

  HashValue ck_;
  HashValue h_;
  CipherState cipher_;
};

}  // namespace vq::noise

#endif  // VQ_CORE_NOISE_SYMMETRIC_STATE_H_
