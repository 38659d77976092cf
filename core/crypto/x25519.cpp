/*
 * Computes X25519 public keys and shared secrets through OpenSSL's EVP key interface. Each key and
 * context is held by a unique_ptr, so it is freed on every return. A private key enters OpenSSL
 * through private_pkey. x25519_public_key and x25519 both use it, and x25519_key_pair and
 * x25519_generate build on x25519_public_key. Failures in making keys or contexts abort the
 * process. Only failures in the derivation itself come back as an error.
 */
#include "core/crypto/x25519.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <memory>

#include "core/platform/random.h"

namespace vq::crypto {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

PkeyPtr private_pkey(const PrivateKey& key) {
  return PkeyPtr(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.bytes().data(),
                                              key.bytes().size()),
                 EVP_PKEY_free);
}

}  // namespace

PublicKey x25519_public_key(const PrivateKey& private_key) {
  PkeyPtr pkey = private_pkey(private_key);
  PublicKey out{};
  std::size_t len = out.size();
  // Any 32 bytes are a valid X25519 private key, so only a lack of memory can fail here.
  if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &len) != 1 ||
      len != out.size()) {
    std::abort();
  }
  return out;
}

KeyPair x25519_key_pair(PrivateKey private_key) {
  PublicKey public_key = x25519_public_key(private_key);
  // The public key is computed before the private key is moved, since a move wipes the source.
  return KeyPair{std::move(private_key), public_key};
}

KeyPair x25519_generate() {
  PrivateKey key;
  // The random bytes are used as they come. X25519 clamps the scalar each time it is used.
  platform::random_bytes(key.mutable_bytes());
  return x25519_key_pair(std::move(key));
}

Result<Secret<32>> x25519(const PrivateKey& private_key, const PublicKey& peer) {
  PkeyPtr own = private_pkey(private_key);
  PkeyPtr other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()),
                EVP_PKEY_free);
  // A failure to build either key is handled as in x25519_public_key: the process aborts.
  if (!own || !other) std::abort();
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(own.get(), nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) std::abort();
  // OpenSSL refuses a derivation whose result is all zeros.
  if (EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1) {
    return Status::error("x25519 failed");
  }
  Secret<32> out;
  std::size_t len = out.bytes().size();
  // len enters as the buffer's capacity and must come back as 32. Anything else is reported as a
  // failure, not a short secret.
  if (EVP_PKEY_derive(ctx.get(), out.mutable_bytes().data(), &len) != 1 || len != 32) {
    return Status::error("x25519 failed");
  }
  return out;
}

}  // namespace vq::crypto
