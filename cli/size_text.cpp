#include "cli/size_text.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace vq::cli {

std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr std::array<const char*, 4> kUnits = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(bytes) * (1.0 / 1024);
  std::size_t unit = 0;
  while (v >= 1024 && unit + 1 < kUnits.size()) {
    v *= 1.0 / 1024;
    ++unit;
  }
  char text[48];
  if (v >= 100) {
    // std::round rounds halves away from zero; the largest value (2^64 bytes in TB) fits.
    std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(std::round(v)),
                  kUnits[unit]);
  } else {
    // printf rounds the exact binary value correctly, ties to even.
    std::snprintf(text, sizeof text, "%.1f %s", v, kUnits[unit]);
  }
  return text;
}

std::string format_rate(std::uint64_t bytes_per_second) {
  return format_size(bytes_per_second) + "/s";
}

}  // namespace vq::cli
