/*
 * Parses a user-typed address into a host and a port. The port comes from the text after the last
 * colon only when that text is a short run of digits. Otherwise the whole trimmed text stays the
 * host and the caller's default port applies.
 */
#include "core/storage/host_port.h"

#include "core/storage/unicode.h"

namespace vq::storage {
namespace {

// Five digits cap the parsed value at 99999, so the uint32_t accumulator cannot overflow before
// the range check below.
constexpr std::size_t kMaxPortDigits = 5;

bool all_digits(std::string_view s) {
  return s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<HostPort> parse_host_port(std::string_view text, std::uint16_t default_port) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::string_view host = trimmed;
  std::uint32_t port = default_port;
  // With the last colon, "pc:http" fails the digit test, so the host stays "pc:http" and the colon
  // check below refuses it.
  std::size_t colon = trimmed.rfind(':');
  if (colon != std::string_view::npos) {
    std::string_view digits = trimmed.substr(colon + 1);
    if (!digits.empty() && digits.size() <= kMaxPortDigits && all_digits(digits)) {
      host = trimmed.substr(0, colon);
      if (host.empty()) return std::nullopt;
      port = 0;
      // Leading zeros are read as digits, e.g. "00080" gives 0, 0, 0, 8, then 80.
      for (char d : digits) port = port * 10 + static_cast<std::uint32_t>(d - '0');
    }
  }
  if (host.find(':') != std::string_view::npos) return std::nullopt;
  // The default port is checked here too, so a default of 0 fails even when no port is written.
  if (port == 0 || port > 65535) return std::nullopt;
  return HostPort{std::string(host), static_cast<std::uint16_t>(port)};
}

}  // namespace vq::storage
