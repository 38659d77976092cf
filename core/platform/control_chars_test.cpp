#include "core/platform/control_chars.h"

#include <gtest/gtest.h>

namespace vq::platform {
namespace {

TEST(ControlChars, ControlsAndBidiFormattingAndTheirNeighbours) {
  const char32_t in[] = {0x0000, 0x0009, 0x001B, 0x001F, 0x007F, 0x0080, 0x0085, 0x009B, 0x009F,
                         0x061C, 0x200E, 0x200F, 0x202A, 0x202C, 0x202E, 0x2066, 0x2069};
  for (char32_t c : in) {
    EXPECT_TRUE(is_control_or_bidi_format(c)) << std::hex << static_cast<unsigned>(c);
  }
  // Letters, the neighbours of each range, and the joiners that emoji and scripts need.
  const char32_t out[] = {0x0020, 0x0041, 0x007E, 0x00A0, 0x00E9, 0x061B, 0x061D, 0x200B,
                          0x200C, 0x200D, 0x2029, 0x202F, 0x2065, 0x206A, 0xFEFF, 0x1F600};
  for (char32_t c : out) {
    EXPECT_FALSE(is_control_or_bidi_format(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace vq::platform
