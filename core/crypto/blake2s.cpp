/*
 * Computes one-shot BLAKE2s-256 digests of a list of byte spans through OpenSSL. The digest comes
 * back either as a plain array or inside a Secret for key material. Both entry points go through
 * digest_into, which builds a fresh context for each call and aborts on any OpenSSL failure.
 */
#include "core/crypto/blake2s.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

namespace vq::crypto {
namespace {

// Writes straight into the caller's storage, so the Secret variant's digest lands directly in the
// Secret's own bytes.
void digest_into(std::span<const std::span<const std::uint8_t>> parts,
                 std::span<std::uint8_t, kBlake2sSize> out) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // These calls fail only when memory runs out or the provider lacks BLAKE2s: both fatal.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2s256(), nullptr) != 1) std::abort();
  for (std::span<const std::uint8_t> part : parts) {
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) std::abort();
  }
  unsigned int len = 0;
  // A length other than 32 would leave part of `out` unwritten, so it aborts as well.
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) std::abort();
}

}  // namespace

Blake2sDigest blake2s_256(std::span<const std::span<const std::uint8_t>> parts) {
  Blake2sDigest out;
  digest_into(parts, out);
  return out;
}

Secret<kBlake2sSize> blake2s_256_secret(std::span<const std::span<const std::uint8_t>> parts) {
  Secret<kBlake2sSize> out;
  digest_into(parts, out.mutable_bytes());
  return out;
}

}  // namespace vq::crypto
