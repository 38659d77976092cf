/*
 * Parses minisign public keys and signatures from their text form and checks a signature over some
 * content. Both readers split the text into lines and decode strict padded base64. They check the
 * size and two-byte algorithm tag before copying out the 8-byte key id and the key or signature
 * fields. verify_minisign first requires matching key ids. It then verifies the Ed25519 signature
 * over either the BLAKE2b-512 digest or the raw bytes, and then a second signature over the
 * signature bytes followed by the trusted comment.
 */
#include "core/crypto/minisign.h"

#include <algorithm>
#include <cstring>

namespace vq::crypto {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Algorithm tag 2 + key id 8 + key 32 = 42 bytes.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + kEd25519PublicKeySize;
// Algorithm tag 2 + key id 8 + signature 64 = 74 bytes.
constexpr std::size_t kSignatureBytes = 2 + 8 + kEd25519SignatureSize;

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64 with padding, as minisign writes it; nothing for anything else.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  // Padded base64 comes in groups of four digits: 42 bytes encode to 56 characters, and 74 bytes
  // to 100 characters ending in one '='.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  // Each digit adds 6 bits, and once 8 are held the top byte is emitted and masked off. Four
  // digits give 3 bytes; three digits before one '=' give 2 bytes with 2 bits left.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    int d = base64_digit(text[i]);
    if (d < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(d);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  // Bits left over from the last digit must be zero, or two texts would give one value.
  if (bits != 0) return std::nullopt;
  return out;
}

// The lines of `text`, each without its line feed and a carriage return before it.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line feed ends the loop without adding an empty last line: "a\n\nb" gives "a", "",
  // "b", while "a\n" gives only "a".
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_to(std::array<std::uint8_t, N>& out, const std::uint8_t* from) {
  std::memcpy(out.data(), from, N);
}

}  // namespace

Result<MinisignPublicKey> read_minisign_public_key(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  // A bare base64 line is accepted as well as the two-line form that starts with the untrusted
  // comment.
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) lines.erase(lines.begin());
  std::optional<std::vector<std::uint8_t>> raw;
  if (lines.size() == 1) raw = from_base64(lines[0]);
  // Public keys carry only the 'Ed' tag, and the size check keeps the copies below within the
  // buffer.
  if (!raw || raw->size() != kPublicKeyBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return Status::error("not a minisign public key");
  }
  MinisignPublicKey key;
  // Bytes 2 to 9 are the key id, and bytes 10 to 41 are the Ed25519 key.
  copy_to(key.key_id, raw->data() + 2);
  copy_to(key.key, raw->data() + 10);
  return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  // Required layout: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return Status::error("not a minisign signature");
  }
  std::optional<std::vector<std::uint8_t>> raw = from_base64(lines[1]);
  std::optional<std::vector<std::uint8_t>> global = from_base64(lines[3]);
  if (!raw || raw->size() != kSignatureBytes || !global ||
      global->size() != kEd25519SignatureSize) {
    return Status::error("not a minisign signature");
  }
  MinisignSignature sig;
  // 'ED' marks a signature over the BLAKE2b-512 digest of the content, and 'Ed' one over the raw
  // bytes.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') {
    sig.prehashed = true;
  } else if ((*raw)[0] == 'E' && (*raw)[1] == 'd') {
    sig.prehashed = false;
  } else {
    return Status::error("unknown minisign signature algorithm");
  }
  copy_to(sig.key_id, raw->data() + 2);
  copy_to(sig.signature, raw->data() + 10);
  // Stored without its prefix, since the global signature is checked over exactly these bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_to(sig.global_signature, global->data());
  return sig;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       const SignedContent& content) {
  // Checked first, so content is never hashed for a signature made by another key.
  if (signature.key_id != key.key_id) return Status::error("signed by another key");
  // A digest supplied by the caller is used as it is, and the content is then not read again.
  std::optional<Blake2b512Digest> prehash = content.prehash;
  std::span<const std::uint8_t> message;
  if (signature.prehashed) {
    if (!prehash) {
      Blake2b512 hash;
      // With neither a digest nor bytes, this hashes an empty message.
      hash.update(content.bytes.value_or(std::span<const std::uint8_t>()));
      prehash = hash.finish();
    }
    message = *prehash;
  } else if (content.bytes) {
    message = *content.bytes;
  } else {
    return Status::error("a signature over the whole file needs the whole file");
  }
  if (!ed25519_verify(key.key, message, signature.signature)) {
    return Status::error("signature does not match");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment. Changing
  // the comment, or pairing it with another signature, makes this check fail.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!ed25519_verify(key.key, global_message, signature.global_signature)) {
    return Status::error("trusted comment signature does not match");
  }
  return Status();
}

}  // namespace vq::crypto
