/*
 * Builds HMAC on BLAKE2s-256 by padding the key to the 64-byte block, hashing the inner pad
 * followed by the message, then hashing the outer pad followed by that inner digest. hkdf chains
 * three such HMACs into Noise's two-output derivation, and all intermediate values stay in
 * Secrets.
 */
#include "core/crypto/hkdf.h"

#include <cassert>
#include <vector>

namespace vq::crypto {

Secret<kBlake2sSize> hmac_blake2s(std::span<const std::uint8_t> key,
                                  std::span<const std::span<const std::uint8_t>> parts) {
  assert(key.size() <= kBlake2sBlockSize);
  // The pads and the inner hash are key material: Secret wipes them on the way out.
  Secret<kBlake2sBlockSize> inner_pad;
  Secret<kBlake2sBlockSize> outer_pad;
  for (std::size_t i = 0; i < kBlake2sBlockSize; ++i) {
    // Shorter keys are zero-padded: a 32-byte key fills bytes 0 to 31, and bytes 32 to 63 become
    // 0x36 in the inner pad and 0x5c in the outer pad.
    std::uint8_t k = i < key.size() ? key[i] : 0;
    inner_pad.mutable_bytes()[i] = k ^ 0x36;
    outer_pad.mutable_bytes()[i] = k ^ 0x5c;
  }
  // Only span views are gathered here, so the message parts are hashed after the pad without being
  // copied.
  std::vector<std::span<const std::uint8_t>> inner_parts;
  inner_parts.reserve(parts.size() + 1);
  inner_parts.push_back(inner_pad.bytes());
  inner_parts.insert(inner_parts.end(), parts.begin(), parts.end());
  Secret<kBlake2sSize> inner = blake2s_256_secret(inner_parts);
  std::span<const std::uint8_t> outer_parts[] = {outer_pad.bytes(), inner.bytes()};
  return blake2s_256_secret(outer_parts);
}

HkdfOutput hkdf(const Secret<kBlake2sSize>& chaining_key,
                std::span<const std::uint8_t> input_key_material) {
  static constexpr std::uint8_t kOne[] = {0x01};
  static constexpr std::uint8_t kTwo[] = {0x02};
  std::span<const std::uint8_t> temp_input[] = {input_key_material};
  Secret<kBlake2sSize> temp = hmac_blake2s(chaining_key.bytes(), temp_input);
  std::span<const std::uint8_t> first_input[] = {kOne};
  Secret<kBlake2sSize> first = hmac_blake2s(temp.bytes(), first_input);
  std::span<const std::uint8_t> second_input[] = {first.bytes(), kTwo};
  // `first` is fed back ahead of 0x02, so the second output depends on the first.
  Secret<kBlake2sSize> second = hmac_blake2s(temp.bytes(), second_input);
  return HkdfOutput{std::move(first), std::move(second)};
}

}  // namespace vq::crypto
