/*
 * Parses an optional plus sign followed by ASCII digits, rejecting any other character and any
 * value above max.
 */
#include "core/base/decimal.h"

namespace vq {

std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value*10+digit > max without computing it; with max 65535, value 6553 and digit 6:
    // (65535-6)/10 is 6552, below 6553, so the text is rejected.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace vq
