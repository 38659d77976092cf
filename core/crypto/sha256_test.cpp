/*
 * Checks Sha256 against published digests, fed whole and in pieces, and checks that finish()
 * starts a fresh message.
 */
#include "core/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "core/crypto/test_bytes.h"

namespace vq::crypto {
namespace {

using testing::bytes_of;
using testing::hex;

// FIPS 180-2 examples.
TEST(Sha256, KnownAnswers) {
  Sha256 h;
  // The digest of the empty message, from finish() before any update.
  EXPECT_EQ(hex(h.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  h.update(bytes_of("abc"));
  EXPECT_EQ(hex(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // This runs after a finish(). Had state carried over, the million-'a' digest would differ.
  std::string million(1000000, 'a');
  h.update(bytes_of(million));
  EXPECT_EQ(hex(h.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 h;
  // The 56-byte text goes in as eight 7-byte pieces, none aligned to SHA-256's 64-byte blocks.
  for (std::size_t i = 0; i < text.size(); i += 7)
    h.update(bytes_of(std::string_view(text).substr(i, 7)));
  EXPECT_EQ(hex(h.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // finish() started over: the next message does not carry the last one.
  h.update(bytes_of("abc"));
  EXPECT_EQ(hex(h.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace vq::crypto
