/*
 * Tests BLAKE2s-256 against known digests and split input. X25519 is checked against the RFC 7748
 * key pairs and shared secret, with a default-constructed peer key that it must refuse, and with
 * fresh generated key pairs. The last test checks that moving a Secret leaves its source equal to
 * an empty key.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/blake2s.h"
#include "core/crypto/secret.h"
#include "core/crypto/test_bytes.h"
#include "core/crypto/x25519.h"

namespace vq::crypto {
namespace {

using testing::unhex;

// Turns a fixed-size digest or key into a vector so that EXPECT_EQ can compare it with unhex
// output.
template <std::size_t N>
std::vector<std::uint8_t> bytes_of(const std::array<std::uint8_t, N>& a) {
  return {a.begin(), a.end()};
}

// The 32-byte span view requires the hex to decode to exactly 32 bytes.
PrivateKey private_from_hex(std::string_view hex) {
  std::vector<std::uint8_t> b = unhex(hex);
  return PrivateKey(std::span<const std::uint8_t, 32>(b.data(), 32));
}

TEST(Blake2s, KnownAnswers) {
  EXPECT_EQ(bytes_of(blake2s_256(std::span<const std::uint8_t>())),
            unhex("69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9"));
  std::string_view abc = "abc";
  std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(abc.data()), 3);
  EXPECT_EQ(bytes_of(blake2s_256(data)),
            unhex("508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"));
  std::span<const std::uint8_t> split[] = {data.first(1), data.subspan(1)};
  // Feeding "a" and "bc" as two parts must give the digest of "abc" hashed in one piece.
  EXPECT_EQ(blake2s_256(split), blake2s_256(data));
}

// RFC 7748, section 6.1.
TEST(X25519, RfcKeyPairsAndSharedSecret) {
  PrivateKey alice =
      private_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  PrivateKey bob =
      private_from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  PublicKey alice_pub = x25519_public_key(alice);
  PublicKey bob_pub = x25519_public_key(bob);
  EXPECT_EQ(bytes_of(alice_pub),
            unhex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
  EXPECT_EQ(bytes_of(bob_pub),
            unhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  Result<Secret<32>> a = x25519(alice, bob_pub);
  Result<Secret<32>> b = x25519(bob, alice_pub);
  ASSERT_TRUE(a.ok() && b.ok());
  // Both sides must derive the same secret from their own private key and the other's public key.
  EXPECT_TRUE(*a == *b);
  std::vector<std::uint8_t> shared(a->bytes().begin(), a->bytes().end());
  EXPECT_EQ(shared, unhex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"));
}

TEST(X25519, RefusesLowOrderPeerKeys) {
  KeyPair own = x25519_generate();
  // The expected text is the status that x25519 returns when it refuses the peer key.
  EXPECT_EQ(x25519(own.private_key, PublicKey{}).status().to_string(), "x25519 failed");
}

TEST(X25519, GeneratedPairsMatchAndDiffer) {
  KeyPair a = x25519_generate();
  KeyPair b = x25519_generate();
  EXPECT_EQ(a.public_key, x25519_public_key(a.private_key));
  // Two separate generations must not produce the same public key.
  EXPECT_NE(a.public_key, b.public_key);
}

TEST(Secret, MoveWipesTheSource) {
  PrivateKey a =
      private_from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  // A clone keeps the original bytes, because `a` is emptied by the move below.
  PrivateKey copy = a.clone();
  PrivateKey b = std::move(a);
  EXPECT_TRUE(b == copy);
  // `a` is read after the move only to confirm that it now equals a default PrivateKey.
  EXPECT_TRUE(a == PrivateKey());  // NOLINT(bugprone-use-after-move): the wipe is the point
}

}  // namespace
}  // namespace vq::crypto
