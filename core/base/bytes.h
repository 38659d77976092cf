// bytes_of: the bytes of a text, for the byte-oriented interfaces of crypto and the wire.
#ifndef VQ_CORE_BASE_BYTES_H_
#define VQ_CORE_BASE_BYTES_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace vq {

// A view of `text`'s bytes; valid while `text`'s storage is.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vq

#endif  // VQ_CORE_BASE_BYTES_H_
