/*
 * Tests membership by direct comparisons on the code point's value, with no lookup table.
 */
#include "core/platform/control_chars.h"

namespace vq::platform {

bool is_control_or_bidi_format(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace vq::platform
