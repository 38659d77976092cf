// Secret<N>: N bytes of key material.
//
// The bytes are wiped when the value dies, in a way the compiler cannot optimise away; a move
// wipes the source. There is no copy, no comparison other than in constant time, and no way
// to print the bytes: key material never reaches a log or a screen by accident.
#ifndef VQ_CORE_CRYPTO_SECRET_H_
#define VQ_CORE_CRYPTO_SECRET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vq::crypto {

// Overwrites `bytes` with zeros; never elided.
void wipe(std::span<std::uint8_t> bytes);
// Compares two equally long byte strings in time independent of their content.
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

template <std::size_t N>
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::span<const std::uint8_t, N> bytes) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
  }
  ~Secret() { wipe(bytes_); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      wipe(other.bytes_);
    }
    return *this;
  }

  // An explicit copy, for the few places that must keep key material twice.
  Secret clone() const { return Secret(std::span<const std::uint8_t, N>(bytes_)); }

  std::span<const std::uint8_t, N> bytes() const { return bytes_; }
  std::span<std::uint8_t, N> mutable_bytes() { return bytes_; }

  bool operator==(const Secret& other) const { return equal_constant_time(bytes_, other.bytes_); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace vq::crypto

#endif  // VQ_CORE_CRYPTO_SECRET_H_
