/*
 * Binds the EVP digest wrapper to OpenSSL's SHA-256.
 */
#include "core/crypto/sha256.h"

#include <openssl/evp.h>

namespace vq::crypto {

Sha256::Sha256() : Hash(EVP_sha256()) {}

}  // namespace vq::crypto
