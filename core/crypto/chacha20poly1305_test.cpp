/*
 * Tests ChaChaPoly against reference ciphertexts and tags. Plaintext split into parts, and
 * plaintext sealed in place, must give the same output as one whole span. open must reverse seal
 * and must refuse a wrong counter, wrong associated data or any flipped byte, zero-filling its
 * output on refusal. Sealing and opening must also be able to alternate on one object.
 */
#include "core/crypto/chacha20poly1305.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/crypto/test_bytes.h"

namespace vq::crypto {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::unhex;

// 43 bytes, so every sealed buffer here is 43 + 16 = 59 bytes.
constexpr std::string_view kFox = "The quick brown fox jumps over the lazy dog";

AeadKey test_key() {
  std::vector<std::uint8_t> k =
      unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  // The fixed-size span view needs unhex to have produced exactly 32 bytes.
  return AeadKey(std::span<const std::uint8_t, 32>(k.data(), 32));
}

// Reference values from an independent implementation, with the nonce 00000000 ||
// LE64(counter): a wrong nonce layout, tag placement or associated data changes them.
TEST(ChaChaPoly, KnownAnswers) {
  ChaChaPoly aead(test_key());
  std::vector<std::uint8_t> out(kFox.size() + kAeadTagSize);
  aead.seal(0x0102030405060708, bytes_of("header"), bytes_of(kFox), out);
  EXPECT_EQ(hex(out),
            "a0d98b9b21af32be489113f961000bff951c2ccb585ffede781017e80039a916ec0314d9dc840d4c18f0"
            "66ff8d824b17a949963cf678f60482ae1c");

  std::vector<std::uint8_t> tag_only(kAeadTagSize);
  // An empty plaintext with a 16-byte output yields only the tag, computed over no data.
  aead.seal(0, {}, std::span<const std::uint8_t>(), tag_only);
  EXPECT_EQ(hex(tag_only), "3ae5d3f2a376d317eaea5aef0215ba54");
}

TEST(ChaChaPoly, PartsAndInPlaceGiveTheSameCiphertext) {
  ChaChaPoly aead(test_key());
  std::vector<std::uint8_t> whole(kFox.size() + kAeadTagSize);
  aead.seal(7, {}, bytes_of(kFox), whole);

  // Split at an odd place, so a part ends inside a 64-byte keystream block.
  std::vector<std::uint8_t> split(whole.size());
  std::span<const std::uint8_t> parts[] = {bytes_of(kFox.substr(0, 1)), bytes_of(kFox.substr(1))};
  aead.seal(7, {}, parts, split);
  EXPECT_EQ(split, whole);

  std::vector<std::uint8_t> in_place(whole.size());
  std::copy(kFox.begin(), kFox.end(), in_place.begin());
  // The plaintext is the first 43 bytes of the very buffer the ciphertext overwrites, which is the
  // one overlap that seal allows.
  aead.seal(7, {}, std::span<const std::uint8_t>(in_place).first(kFox.size()), in_place);
  EXPECT_EQ(in_place, whole);
}

TEST(ChaChaPoly, OpenReversesSealAndRefusesAnyChange) {
  ChaChaPoly sealer(test_key());
  // The clone holds the same key in a separate context, so it can open what sealer produced.
  ChaChaPoly opener = sealer.clone();
  std::vector<std::uint8_t> sealed(kFox.size() + kAeadTagSize);
  sealer.seal(42, bytes_of("ad"), bytes_of(kFox), sealed);

  std::vector<std::uint8_t> plain(kFox.size());
  ASSERT_TRUE(opener.open(42, bytes_of("ad"), sealed, plain));
  EXPECT_EQ(std::string(plain.begin(), plain.end()), kFox);

  // In place, as the channel decrypts.
  std::vector<std::uint8_t> buf = sealed;
  // `out` starts where the ciphertext starts, so decryption overwrites the ciphertext in place and
  // leaves the tag bytes after it.
  ASSERT_TRUE(opener.open(42, bytes_of("ad"), buf, std::span(buf).first(kFox.size())));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + kFox.size()), kFox);

  struct Case {
    const char* name;
    std::uint64_t counter;
    std::string_view ad;
    std::size_t flip;  // index of a byte to flip, or npos
  };
  const Case cases[] = {
      {"wrong counter", 43, "ad", std::string_view::npos},
      {"wrong associated data", 42, "ae", std::string_view::npos},
      {"flipped ciphertext byte", 42, "ad", 3},
      {"flipped tag byte", 42, "ad", kFox.size() + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bad = sealed;
    if (c.flip != std::string_view::npos) bad[c.flip] ^= 0x01;
    // Prefilled with 0xaa so the check below can tell a zero-fill from output left untouched.
    std::vector<std::uint8_t> out(kFox.size(), 0xaa);
    EXPECT_FALSE(opener.open(c.counter, bytes_of(c.ad), bad, out));
    EXPECT_EQ(out, std::vector<std::uint8_t>(kFox.size(), 0)) << "unauthenticated bytes leaked";
  }
  // A refusal leaves the key usable.
  EXPECT_TRUE(opener.open(42, bytes_of("ad"), sealed, plain));
}

TEST(ChaChaPoly, EncryptAndDecryptShareOneContext) {
  ChaChaPoly aead(test_key());
  std::vector<std::uint8_t> sealed(kFox.size() + kAeadTagSize);
  std::vector<std::uint8_t> plain(kFox.size());
  // Each round re-initialises the one context with the encrypt flag set and then cleared.
  for (std::uint64_t n = 0; n < 3; ++n) {
    aead.seal(n, {}, bytes_of(kFox), sealed);
    ASSERT_TRUE(aead.open(n, {}, sealed, plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), kFox);
  }
}

}  // namespace
}  // namespace vq::crypto
