/*
 * Checks the hex, base32, device id and fingerprint helpers against fixed inputs. The checks cover
 * round trips, refused inputs and cuts at group boundaries.
 */
#include "core/storage/ids.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/crypto/blake2s.h"

namespace vq::storage {
namespace {

TEST(Hex, RoundTripsAndRefusesNonDigits) {
  std::array<std::uint8_t, 32> bytes{};
  // Multiplying by 9 gives the bytes 0, 9, 18, 27 and 36, whose hex is "00", "09", "12", "1b" and
  // "24".
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 9);
  std::string hex = to_hex_32(bytes);
  EXPECT_EQ(hex.substr(0, 10), "0009121b24");
  EXPECT_EQ(hex.size(), 64u);
  auto back = from_hex(hex);
  ASSERT_TRUE(back.has_value());
  // Decoding the encoded text gives back the same 32 bytes.
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back->begin(), back->end()));

  // Digits of either case are read, and mixed within one pair.
  EXPECT_EQ(from_hex("ABcd"), (std::vector<std::uint8_t>{0xAB, 0xCD}));
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(from_hex("abc"), std::nullopt);
  EXPECT_EQ(from_hex("0g"), std::nullopt);
  // A sign or a space is not a digit, so the whole text is refused.
  EXPECT_EQ(from_hex("+1"), std::nullopt);
  EXPECT_EQ(from_hex(" 1"), std::nullopt);
}

TEST(Base32, EncodesSixteenBytes) {
  std::array<std::uint8_t, 16> zeros{};
  // Every 5-bit group is 0, which is 'a'.
  EXPECT_EQ(base32_16(zeros), std::string(26, 'a'));
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  // Each of the 25 full groups is 31, which is '7'. The last character is three one bits and two
  // zero bits, 0b11100 = 28, which is '4'.
  EXPECT_EQ(base32_16(ones), std::string(25, '7') + "4");
  // RFC 4648 test vector "foobar" padded to 16 bytes with zeros: MZXW6YTBOI followed by zeros.
  std::array<std::uint8_t, 16> foobar{'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(base32_16(foobar), "mzxw6ytboi" + std::string(16, 'a'));
}

TEST(DeviceId, IsBase32OfTheKeysDigestPrefix) {
  crypto::PublicKey key{};
  key.fill(0x42);
  crypto::Blake2sDigest digest = crypto::blake2s_256(key);
  std::string id = device_id_from_key(key);
  // The id is the base32 of exactly the digest's first 16 bytes.
  EXPECT_EQ(id, base32_16(std::span<const std::uint8_t, 16>(digest.data(), 16)));
  EXPECT_EQ(id.size(), 26u);
  EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos);
  // Flipping one bit of the key changes the id.
  key[31] ^= 1;
  EXPECT_NE(device_id_from_key(key), id);
}

TEST(Fingerprint, GroupsTheFirstTwelveCharacters) {
  EXPECT_EQ(fingerprint_of("abcdefghijklmnopqrstuvwxyz"), "abcd-efgh-ijkl");
  // A shorter id gives fewer groups, the last one shorter.
  EXPECT_EQ(fingerprint_of("abcdef"), "abcd-ef");
  EXPECT_EQ(fingerprint_of("abcd"), "abcd");
  EXPECT_EQ(fingerprint_of(""), "");
  // A group boundary inside a two-byte character: each half becomes U+FFFD.
  EXPECT_EQ(fingerprint_of("abc\xC3\xA9z"), "abc\xEF\xBF\xBD-\xEF\xBF\xBDz");
}

TEST(IdPrefixOfFingerprint, ReadsTheShownFormBack) {
  struct Case {
    const char* text;
    std::optional<std::string> prefix;
  };
  // Valid cases end in a full, short or empty last group. The refused ones put a dash in the wrong
  // place, have no dash, or run past 14 characters.
  const Case cases[] = {
      {"abcd-efgh-ijkl", "abcdefghijkl"}, {"abcd-ef", "abcdef"},   {"abcd-", "abcd"},
      {"abcd-efgh-", "abcdefgh"},         {"ab-cd", std::nullopt},  // a dash inside a group
      {"abcdefgh", std::nullopt},                                   // no dash: not this form
      {"abcd--efg", std::nullopt},        // a dash where a character belongs
      {"abcd-efgh-ijkl-", std::nullopt},  // longer than a fingerprint
      {"abcd-efgh-ijklm", std::nullopt},  {"-abc", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(id_prefix_of_fingerprint(c.text), c.prefix) << c.text;
  // What fingerprint_of writes reads back as the id's beginning.
  const std::string id = "mfrggzdfmztwq2lknnwg23tpob";
  // A fingerprint read back gives the id's first 12 characters.
  EXPECT_EQ(id_prefix_of_fingerprint(fingerprint_of(id)), id.substr(0, 12));
}

}  // namespace
}  // namespace vq::storage
