/*
 * Owns one OpenSSL digest context for each EvpDigest. The constructor picks the algorithm once and
 * update feeds bytes. finish writes the digest and then re-initialises the same context, so the
 * object can hash another message. Every OpenSSL failure aborts the process.
 */
#include "core/crypto/evp_digest.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

namespace vq::crypto::detail {
namespace {

// These calls fail only when memory runs out or the provider lacks the digest: both fatal.
void check(int openssl_result) {
  if (openssl_result != 1) std::abort();
}

}  // namespace

EvpDigest::EvpDigest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) std::abort();
  check(EVP_DigestInit_ex(ctx_, md, nullptr));
}

EvpDigest::~EvpDigest() { EVP_MD_CTX_free(ctx_); }

EvpDigest::EvpDigest(EvpDigest&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

EvpDigest& EvpDigest::operator=(EvpDigest&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void EvpDigest::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) check(EVP_DigestUpdate(ctx_, data.data(), data.size()));
}

void EvpDigest::finish(std::span<std::uint8_t> out) {
  unsigned int len = 0;
  // Checked before the final call, so a buffer of the wrong size aborts instead of being overrun.
  if (static_cast<std::size_t>(EVP_MD_CTX_get_size(ctx_)) != out.size()) std::abort();
  check(EVP_DigestFinal_ex(ctx_, out.data(), &len));
  if (len != out.size()) std::abort();
  // A null digest reuses the one chosen at construction and starts an empty message.
  check(EVP_DigestInit_ex(ctx_, nullptr, nullptr));
}

}  // namespace vq::crypto::detail
