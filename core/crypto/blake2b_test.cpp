/*
 * Checks Blake2b512 against known digests: the empty message, taken before any update, and a
 * message fed in two pieces.
 */
#include "core/crypto/blake2b.h"

#include <gtest/gtest.h>

#include "core/crypto/test_bytes.h"

namespace vq::crypto {
namespace {

using testing::bytes_of;
using testing::hex;

// RFC 7693, appendix A; and the digest of the empty message.
TEST(Blake2b512, KnownAnswersInPieces) {
  Blake2b512 h;
  EXPECT_EQ(hex(h.finish()),
            "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896"
            "444934eb04b903a685b1448b755d56f701afe9be2ce");
  // The earlier finish() reset the hasher, so this digest covers only the two pieces fed after it.
  h.update(bytes_of("a"));
  h.update(bytes_of("bc"));
  EXPECT_EQ(hex(h.finish()),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d"
            "5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

}  // namespace
}  // namespace vq::crypto
