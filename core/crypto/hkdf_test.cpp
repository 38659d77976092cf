/*
 * Checks hmac_blake2s and hkdf against reference values. It also confirms that a message split
 * into parts gives the same HMAC as the whole, and that hkdf accepts empty input key material.
 */
#include "core/crypto/hkdf.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/crypto/test_bytes.h"

namespace vq::crypto {
namespace {

using testing::bytes_of;
using testing::hex;
using testing::unhex;

Secret<32> counting_key() {
  std::vector<std::uint8_t> k =
      unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  // Secret is built from a fixed-size span, so unhex must yield exactly 32 bytes.
  return Secret<32>(std::span<const std::uint8_t, 32>(k.data(), 32));
}

// Reference values from two independent HMAC implementations over BLAKE2s (block size 64).
TEST(HmacBlake2s, KnownAnswer) {
  Secret<32> key = counting_key();
  std::span<const std::uint8_t> whole[] = {bytes_of("The quick brown fox")};
  EXPECT_EQ(hex(hmac_blake2s(key.bytes(), whole).bytes()),
            "22bcaf49c813868721c17ffc23f598e97283f564a578996cb149fad35ed8d00c");
  std::span<const std::uint8_t> parts[] = {bytes_of("The quick"), bytes_of(" brown fox")};
  // The parts are joined inside the inner hash, so where the message is split must not change the
  // result.
  EXPECT_TRUE(hmac_blake2s(key.bytes(), parts) == hmac_blake2s(key.bytes(), whole));
}

TEST(Hkdf, KnownAnswers) {
  Secret<32> ck = counting_key();
  std::vector<std::uint8_t> ikm =
      unhex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f");
  // Both outputs come from the same temp key, derived once from ck and ikm.
  HkdfOutput out = hkdf(ck, ikm);
  EXPECT_EQ(hex(out.first.bytes()),
            "a308e29d3a10567bd1ac089e27310bd54ec6522ca2118240c3dd2416f7dc23fa");
  EXPECT_EQ(hex(out.second.bytes()),
            "c68caa124476385ed5f83d7aa98ebe58c9b636f48586d36061cf3781cc84b9a7");

  // The empty input of Noise's Split.
  HkdfOutput split = hkdf(ck, {});
  // With empty input, temp is the HMAC of the chaining key over no message bytes, but both outputs
  // are still derived from it.
  EXPECT_EQ(hex(split.first.bytes()),
            "7a38c34bf2b8738d7374ca77c44ecb309a11d2b2528304fa86052c365e722624");
  EXPECT_EQ(hex(split.second.bytes()),
            "1a17621f346abdc520746a9fb64d8eb03231d674fc15687537b0780fd9c060fd");
}

}  // namespace
}  // namespace vq::crypto
