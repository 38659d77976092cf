#include "core/crypto/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

namespace vq::crypto {
namespace {

// These calls fail only when memory runs out or the provider lacks SHA-256: both fatal.
void check(int openssl_result) {
  if (openssl_result != 1) std::abort();
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) std::abort();
  check(EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr));
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

Sha256::Sha256(Sha256&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  if (this != &other) {
    EVP_MD_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> data) {
  if (!data.empty()) check(EVP_DigestUpdate(ctx_, data.data(), data.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest out;
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(ctx_, out.data(), &len));
  if (len != out.size()) std::abort();
  check(EVP_DigestInit_ex(ctx_, nullptr, nullptr));
  return out;
}

}  // namespace vq::crypto
