#include "cli/qr_code_text.h"

#include <cassert>
#include <qrcodegen.hpp>

namespace vq::cli {
namespace {

constexpr int kQuietZone = 4;  // modules of light border on every side

constexpr std::string_view kBothLight = "\xE2\x96\x88";   // █ U+2588
constexpr std::string_view kUpperLight = "\xE2\x96\x80";  // ▀ U+2580
constexpr std::string_view kLowerLight = "\xE2\x96\x84";  // ▄ U+2584

}  // namespace

Result<std::vector<std::string>> qr_code_text(std::string_view text) {
  const std::string copy(text);
  assert(copy.find('\0') == std::string::npos);
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  std::vector<std::string> lines;
  try {
    // encodeText would raise the level when the version chosen has room to spare; the level
    // stays M here so every client draws the same code.
    const QrCode code =
        QrCode::encodeSegments(QrSegment::makeSegments(copy.c_str()), QrCode::Ecc::MEDIUM,
                               QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1, false);
    const int size = code.getSize();
    const int n = size + 2 * kQuietZone;
    // Quiet-zone modules, and rows past the grid, are light.
    auto light = [&](int x, int y) {
      const int cx = x - kQuietZone;
      const int cy = y - kQuietZone;
      if (cx < 0 || cy < 0 || cx >= size || cy >= size) return true;
      return !code.getModule(cx, cy);
    };
    for (int y = 0; y < n; y += 2) {
      std::string line;
      line.reserve(static_cast<std::size_t>(n) * kBothLight.size());
      const bool has_lower = y + 1 < n;
      for (int x = 0; x < n; ++x) {
        const bool upper = light(x, y);
        const bool lower = has_lower && light(x, y + 1);
        if (upper && lower) {
          line += kBothLight;
        } else if (upper) {
          line += kUpperLight;
        } else if (lower) {
          line += kLowerLight;
        } else {
          line += ' ';
        }
      }
      lines.push_back(std::move(line));
    }
  } catch (const qrcodegen::data_too_long&) {
    return Status::error("too long for a QR code");
  }
  return lines;
}

}  // namespace vq::cli
