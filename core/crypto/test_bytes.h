// Byte helpers for tests: hex text to bytes and back.
#ifndef VQ_CORE_CRYPTO_TEST_BYTES_H_
#define VQ_CORE_CRYPTO_TEST_BYTES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"

namespace vq::crypto::testing {

// REQUIRES: `hex` is an even number of hexadecimal digits.
inline std::vector<std::uint8_t> unhex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

inline std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

using vq::bytes_of;

}  // namespace vq::crypto::testing

#endif  // VQ_CORE_CRYPTO_TEST_BYTES_H_
