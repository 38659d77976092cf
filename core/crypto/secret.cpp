/*
 * Backs Secret's wiping and comparison with OpenSSL's cleanse and constant-time compare.
 */
#include "core/crypto/secret.h"

#include <openssl/crypto.h>

namespace vq::crypto {

void wipe(std::span<std::uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Lengths are compared first. A mismatch returns false without reading any bytes.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vq::crypto
