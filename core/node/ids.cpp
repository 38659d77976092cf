/*
 * Makes random hexadecimal ids and wall-clock millisecond stamps that never go below zero.
 */
#include "core/node/ids.h"

#include <array>
#include <chrono>

#include "core/platform/random.h"

namespace vq::node {

std::string new_id() {
  std::array<std::uint8_t, 16> b{};
  platform::random_bytes(b);
  // Keeps the low nibble and sets the high one: 0xC7 becomes 0x47, so hex digit 12 is always '4'.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(32);
  for (std::uint8_t byte : b) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

std::int64_t now_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before the epoch gives 0, never a negative stamp.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

}  // namespace vq::node
