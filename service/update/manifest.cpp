/*
 * Turns the JSON text of an update manifest into an UpdateManifest and checks the values that the
 * JSON reader cannot check. read_update_manifest fills a fresh manifest through parse_manifest.
 * That function reads the record, derives parsed_version and the binary digest, then bounds the
 * size and checks the package address. Any failure gets one common prefix. is_feed_address is also
 * declared in the header.
 */
#include "service/update/manifest.h"

#include <optional>
#include <vector>

#include "core/json/parse.h"
#include "core/json/read.h"

namespace vq::update {
namespace {

// Gives nullopt unless `hex` is exactly two digits per digest byte (64 for SHA-256). Upper and
// lower case are both accepted: "9F" gives high 9 and low 15, so 9*16+15 = 0x9f.
std::optional<crypto::Sha256Digest> digest_from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  crypto::Sha256Digest out;
  // The length is checked before the loop, so hex[2 * i + 1] stays inside the view.
  if (hex.size() != out.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < out.size(); ++i) {
    int high = digit(hex[2 * i]);
    int low = digit(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return out;
}

Status parse_manifest(std::string_view text, UpdateManifest& m) {
  VQ_ASSIGN_OR_RETURN(json::Value v, json::parse(text));
  // For "[]" this gives "invalid type: sequence, expected struct UpdateManifest".
  if (!v.is_object()) return json::invalid_type(v, "struct UpdateManifest");
  std::string sha256_hex;
  // A missing required key gives "missing field `…`" and a repeated key gives "duplicate field
  // `…`". The digest is first read as text and converted below.
  VQ_TRY(json::RecordReader("struct UpdateManifest")
             .required("version", m.version)
             .defaulted("date", m.date)
             .defaulted("notes", m.notes)
             .required("package", m.package)
             .required("size", m.size)
             .required("sha256", sha256_hex)
             .required("expires_at", m.expires_at)
             .defaulted("page", m.page)
             .read(v));
  // A version the parser refuses fails with "{version} is not a version".
  VQ_ASSIGN_OR_RETURN(m.parsed_version, parse_version(m.version));
  std::optional<crypto::Sha256Digest> digest = digest_from_hex(sha256_hex);
  if (!digest) return Status::error("bad sha256");
  m.sha256 = *digest;
  // Zero is refused as well as anything above kMaxPackageBytes (1 << 30).
  if (m.size == 0 || m.size > kMaxPackageBytes) return Status::error("size out of range");
  if (!is_feed_address(m.package)) return Status::error("unsupported package address");
  return Status();
}

}  // namespace

bool is_feed_address(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://", "file://"}) {
    if (url.size() > scheme.size() && url.starts_with(scheme)) return true;
  }
  return false;
}

Result<UpdateManifest> read_update_manifest(std::string_view text) {
  UpdateManifest m;
  Status read = parse_manifest(text, m);
  if (!read.ok()) return read.wrap("the update manifest is not valid");
  return m;
}

}  // namespace vq::update
