/*
 * Encodes and decodes the short texts derived from keys: hexadecimal for 32-byte keys, base32 for
 * 16 bytes, and device ids. A device id is the base32 of the first half of a key's BLAKE2s digest.
 * fingerprint_of cuts an id's first 12 characters into dash-joined groups.
 * id_prefix_of_fingerprint reverses that cut for a whole or partial fingerprint by dropping the
 * dashes.
 */
#include "core/storage/ids.h"

#include "core/crypto/blake2s.h"
#include "core/platform/utf8.h"

namespace vq::storage {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase32[] = "abcdefghijklmnopqrstuvwxyz234567";

// Returns -1 for any character that is not a hex digit of either case, which from_hex treats as a
// refusal.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex_32(std::span<const std::uint8_t, 32> bytes) {
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : bytes) {
    // The high half comes first, e.g. 0x1b gives '1' then 'b'.
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0xF];
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
  // An odd length is refused before the loop, so text[i + 1] is always in range.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // e.g. "AB" gives 10 << 4 | 11 = 0xAB.
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

std::string base32_16(std::span<const std::uint8_t, 16> bytes) {
  std::string out;
  out.reserve(26);
  // Only the low bits matter: older bits shift out of the top or are masked off by 0x1F.
  std::uint32_t buffer = 0;  // bits not yet written, right-aligned
  int bits = 0;
  for (std::uint8_t b : bytes) {
    buffer = buffer << 8 | b;
    bits += 8;
    // The first byte leaves 8 bits, so one character is written and 3 bits remain. The second byte
    // raises this to 11, so two characters are written and 1 bit remains.
    while (bits >= 5) {
      bits -= 5;
      out += kBase32[buffer >> bits & 0x1F];
    }
  }
  // 128 bits leave 3 over, padded with two zero bits on the right.
  out += kBase32[buffer << (5 - bits) & 0x1F];
  return out;
}

std::string device_id_from_key(const crypto::PublicKey& public_key) {
  crypto::Blake2sDigest digest = crypto::blake2s_256(public_key);
  // Only the first 16 of the digest's 32 bytes are used, giving 26 characters.
  return base32_16(std::span<const std::uint8_t, 16>(digest.data(), 16));
}

namespace {

// A fingerprint: this many groups of this many characters of the id.
constexpr std::size_t kGroup = 4;
constexpr std::size_t kGroups = 3;

}  // namespace

std::string fingerprint_of(std::string_view id) {
  std::string out;
  // Stops after three groups or at the end of the id, e.g. "abcdef" gives "abcd" and "ef".
  for (std::size_t g = 0; g < kGroups && g * kGroup < id.size(); ++g) {
    if (g > 0) out += '-';
    // Groups are cut by bytes, so a multi-byte character split at a boundary comes out through
    // utf8_lossy as replacement characters.
    out += platform::utf8_lossy(id.substr(g * kGroup, kGroup));
  }
  return out;
}

std::optional<std::string> id_prefix_of_fingerprint(std::string_view text) {
  // 3 groups of 4 plus 2 dashes: 14 characters.
  constexpr std::size_t kLongest = kGroups * kGroup + kGroups - 1;
  // Text with no dash is refused, so a bare id is not taken for this form.
  if (text.size() > kLongest || text.find('-') == std::string_view::npos) return std::nullopt;
  std::string prefix;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every fifth character is the dash between two groups, and only those are.
    bool between_groups = i % (kGroup + 1) == kGroup;
    if ((text[i] == '-') != between_groups) return std::nullopt;
    if (!between_groups) prefix += text[i];
  }
  return prefix;
}

}  // namespace vq::storage
