// Small texts of identity: hexadecimal, base32 of 16 bytes, device ids and fingerprints.
//
// A device id is the lower-case base32 (RFC 4648 alphabet, no padding) of the first 16 bytes
// of the BLAKE2s-256 digest of the device's X25519 static public key: 26 characters of
// "abcdefghijklmnopqrstuvwxyz234567". Its fingerprint is the first 12 characters in groups
// of four joined by "-", e.g. "mfrg-gzdf-mztw".
//
// All functions are pure and may be called from any thread.
#ifndef VQ_CORE_STORAGE_IDS_H_
#define VQ_CORE_STORAGE_IDS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto/x25519.h"

namespace vq::storage {

// 64 lower-case hexadecimal digits, the high half of each byte first.
std::string to_hex_32(std::span<const std::uint8_t, 32> bytes);
// The bytes of a text of hexadecimal digit pairs (either case); nothing for an odd length or
// any pair that is not two digits. The empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);
// 26 characters of lower-case base32, most significant bit first, the last character holding
// the final 3 bits followed by two zero bits.
std::string base32_16(std::span<const std::uint8_t, 16> bytes);
// The device id of a static public key.
std::string device_id_from_key(const crypto::PublicKey& public_key);
// The first 12 bytes of `id`, cut into groups of four and joined by "-" (fewer or shorter
// groups for a shorter id; empty for an empty one). A group that cuts a character in two
// holds U+FFFD in its place, so the result is always valid UTF-8.
std::string fingerprint_of(std::string_view id);
// The beginning of a device id that `text` stands for when it is written the way
// fingerprint_of writes one, whole or cut short: groups of four joined by "-", at most three,
// the last one maybe shorter or empty ("mfrg-gzdf-mztw", "mfrg-gz", "mfrg-"). The dashes are
// dropped; nothing else changes. Nothing when `text` has no dash or has one elsewhere.
std::optional<std::string> id_prefix_of_fingerprint(std::string_view text);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_IDS_H_
