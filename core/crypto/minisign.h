// minisign's public keys and detached signatures (Ed25519), read and checked.
//
// A public key is the base64 of 42 bytes, alone or as the second line of a ".pub" file under
// an "untrusted comment: " line:
//
//   "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes)
//
// A signature file has four lines:
//
//   untrusted comment: <anything; not covered by any signature>
//   base64( algorithm (2 bytes) | key id (8 bytes) | signature (64 bytes) )
//   trusted comment: <text>
//   base64( global signature (64 bytes) )
//
// The algorithm "ED" signs the BLAKE2b-512 digest of the file (minisign's default); "Ed"
// signs the file itself. The global signature signs the 64 signature bytes followed by the
// trusted comment's text, so the comment cannot be changed either. A line may end with a
// carriage return before its line feed; the last line may lack its line feed.
//
// Pure functions; any thread.
#ifndef VQ_CORE_CRYPTO_MINISIGN_H_
#define VQ_CORE_CRYPTO_MINISIGN_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/crypto/blake2b.h"
#include "core/crypto/ed25519.h"

namespace vq::crypto {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  Ed25519PublicKey key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": the signature is over the BLAKE2b-512 digest of the file
  MinisignKeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;
  Ed25519Signature global_signature{};
};

// The key in `text` (the base64 line, or a whole ".pub" file). Fails with "not a minisign
// public key" for anything else.
Result<MinisignPublicKey> read_minisign_public_key(std::string_view text);

// The signature in `text` (a whole ".minisig" file). Fails with "not a minisign signature"
// for a text of another shape, "unknown minisign signature algorithm" for an algorithm other
// than "ED" and "Ed".
Result<MinisignSignature> read_minisign_signature(std::string_view text);

// What a signature covers: the file's bytes, or for a large file read piece by piece its
// BLAKE2b-512 digest (which serves only "ED" signatures).
struct SignedContent {
  std::optional<std::span<const std::uint8_t>> bytes;
  std::optional<Blake2b512Digest> prehash;
};

// Checks that `signature` is `key`'s over `content`, the trusted comment included. Fails with
// "signed by another key" (key ids differ), "signature does not match", "trusted comment
// signature does not match", or "a signature over the whole file needs the whole file" for
// an "Ed" signature given only a digest.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       const SignedContent& content);

}  // namespace vq::crypto

#endif  // VQ_CORE_CRYPTO_MINISIGN_H_
