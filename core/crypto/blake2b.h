// BLAKE2b-512 (RFC 7693): 64-byte digest, no key, fed incrementally. minisign signs the
// BLAKE2b-512 digest of a file rather than the file itself.
#ifndef VQ_CORE_CRYPTO_BLAKE2B_H_
#define VQ_CORE_CRYPTO_BLAKE2B_H_

#include <cstddef>

#include "core/crypto/evp_digest.h"

namespace vq::crypto {

inline constexpr std::size_t kBlake2b512Size = 64;

// One running digest (update, finish: see detail::Hash). Not thread-safe: one user at a
// time. Move-only.
class Blake2b512 : public detail::Hash<kBlake2b512Size> {
 public:
  Blake2b512();
};
using Blake2b512Digest = Blake2b512::Digest;

}  // namespace vq::crypto

#endif  // VQ_CORE_CRYPTO_BLAKE2B_H_
