// SHA-256 (FIPS 180-4), fed incrementally: files are hashed piece by piece as they stream.
#ifndef VQ_CORE_CRYPTO_SHA256_H_
#define VQ_CORE_CRYPTO_SHA256_H_

#include <cstddef>

#include "core/crypto/evp_digest.h"

namespace vq::crypto {

inline constexpr std::size_t kSha256Size = 32;

// One running digest (update, finish: see detail::Hash). Not thread-safe: one user at a
// time. Move-only.
class Sha256 : public detail::Hash<kSha256Size> {
 public:
  Sha256();
};
using Sha256Digest = Sha256::Digest;

}  // namespace vq::crypto

#endif  // VQ_CORE_CRYPTO_SHA256_H_
