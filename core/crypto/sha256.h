// SHA-256 (FIPS 180-4), fed incrementally: files are hashed piece by piece as they stream.
#ifndef VQ_CORE_CRYPTO_SHA256_H_
#define VQ_CORE_CRYPTO_SHA256_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace vq::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// One running digest. Not thread-safe: one user at a time. Move-only.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds `data` to the message. Cannot fail.
  void update(std::span<const std::uint8_t> data);
  // The digest of everything added since construction or the last finish(); the hasher then
  // starts over with an empty message. Cannot fail.
  Sha256Digest finish();

 private:
  EVP_MD_CTX* ctx_;  // owned; never null except in a moved-from object
};

}  // namespace vq::crypto

#endif  // VQ_CORE_CRYPTO_SHA256_H_
