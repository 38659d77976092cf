// EvpDigest: one running OpenSSL message digest, the common part of the incremental hashes
// (sha256.h, blake2b.h). Not thread-safe: one user at a time. Move-only.
#ifndef VQ_CORE_CRYPTO_EVP_DIGEST_H_
#define VQ_CORE_CRYPTO_EVP_DIGEST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace vq::crypto::detail {

class EvpDigest {
 public:
  // REQUIRES: `md` is one of OpenSSL's built-in digests.
  explicit EvpDigest(const EVP_MD* md);
  ~EvpDigest();
  EvpDigest(EvpDigest&& other) noexcept;
  EvpDigest& operator=(EvpDigest&& other) noexcept;
  EvpDigest(const EvpDigest&) = delete;
  EvpDigest& operator=(const EvpDigest&) = delete;

  // Adds `data` to the message. Cannot fail.
  void update(std::span<const std::uint8_t> data);
  // Writes the digest of the message into `out`, then starts over with an empty message.
  // REQUIRES: `out` is exactly the digest's size. Cannot fail.
  void finish(std::span<std::uint8_t> out);

 private:
  EVP_MD_CTX* ctx_;  // owned; never null except in a moved-from object
};

// An incremental hash giving digests of N bytes: the face of Sha256 and Blake2b512.
template <std::size_t N>
class Hash {
 public:
  using Digest = std::array<std::uint8_t, N>;

  // Adds `data` to the message. Cannot fail.
  void update(std::span<const std::uint8_t> data) { digest_.update(data); }
  // The digest of everything added since construction or the last finish(); the hasher then
  // starts over with an empty message. Cannot fail.
  Digest finish() {
    Digest out;
    digest_.finish(out);
    return out;
  }

 protected:
  // REQUIRES: `md` gives digests of N bytes.
  explicit Hash(const EVP_MD* md) : digest_(md) {}

 private:
  EvpDigest digest_;
};

}  // namespace vq::crypto::detail

#endif  // VQ_CORE_CRYPTO_EVP_DIGEST_H_
