#include "core/platform/random.h"

#include <gtest/gtest.h>

#include <array>

namespace vq::platform {
namespace {

TEST(RandomBytes, FillsTheWholeBufferDifferentlyEachTime) {
  std::array<std::uint8_t, 64> a{}, b{};
  random_bytes(a);
  random_bytes(b);
  EXPECT_NE(a, b);
  // 64 zero bytes from a working generator has probability 2^-512.
  EXPECT_NE(a, (std::array<std::uint8_t, 64>{}));
}

}  // namespace
}  // namespace vq::platform
