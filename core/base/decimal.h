// Reading unsigned decimal numbers from outside text (ports, lengths, indices).
#ifndef VQ_CORE_BASE_DECIMAL_H_
#define VQ_CORE_BASE_DECIMAL_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace vq {

// The value of `text` when it is an optional "+" followed by one or more ASCII digits
// (leading zeros allowed) whose value is at most `max`; nothing otherwise: an empty text, a
// lone "+", a "-", white space or any other character. Pure.
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max = UINT64_MAX);

}  // namespace vq

#endif  // VQ_CORE_BASE_DECIMAL_H_
