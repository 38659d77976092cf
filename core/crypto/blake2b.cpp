/*
 * Gives Blake2b512 OpenSSL's BLAKE2b-512 digest for the shared incremental hasher.
 */
#include "core/crypto/blake2b.h"

#include <openssl/evp.h>

namespace vq::crypto {

Blake2b512::Blake2b512() : Hash(EVP_blake2b512()) {}

}  // namespace vq::crypto
