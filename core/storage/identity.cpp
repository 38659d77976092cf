/*
 * Gives the device its key pair, reading "identity.json" or generating and saving a new pair when
 * that file is missing. load_or_create_identity reads the file with a size cap and hands the text
 * to parse_identity. parse_identity checks the JSON record and the hex length, and checks that the
 * public key matches the private one. create_identity writes a fresh pair through a temporary
 * file. The file's text and the private key's hex text are wiped once they are no longer needed.
 */
#include "core/storage/identity.h"

#include <optional>
#include <vector>

#include "core/crypto/secret.h"
#include "core/json/parse.h"
#include "core/json/read.h"
#include "core/json/writer.h"
#include "core/platform/files.h"
#include "core/storage/ids.h"

namespace vq::storage {
namespace {

namespace fs = std::filesystem;

// A sound identity file is about 140 bytes.
constexpr std::size_t kMaxIdentityBytes = 64 * 1024;

// Overwrites the string's current characters in place; its length is kept.
void wipe(std::string& s) {
  crypto::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(s.data()), s.size()));
}

// The key of 64 hexadecimal digits; nothing for anything else.
std::optional<std::array<std::uint8_t, 32>> key_from_hex(std::string_view hex) {
  std::optional<std::vector<std::uint8_t>> bytes = from_hex(hex);
  std::optional<std::array<std::uint8_t, 32>> key;
  if (bytes && bytes->size() == 32) {
    key.emplace();
    std::copy(bytes->begin(), bytes->end(), key->begin());
  }
  // Wiped even when the length was wrong, since the decoded bytes may still be secret.
  if (bytes) crypto::wipe(*bytes);
  return key;
}

// The identity held by the text of "identity.json", or nothing when it holds none.
std::optional<Identity> parse_identity(std::string_view text) {
  Result<json::Value> v = json::parse(text);
  if (!v.ok()) return std::nullopt;
  std::string private_hex;
  std::string public_hex;
  Status st = json::RecordReader("struct Stored")
                  .required("private", private_hex)
                  .required("public", public_hex)
                  .read(*v);
  // Both keys are decoded before the reader's status is looked at, so private_hex reaches the wipe
  // below whatever the reader returned.
  std::optional<std::array<std::uint8_t, 32>> private_bytes = key_from_hex(private_hex);
  std::optional<std::array<std::uint8_t, 32>> public_key = key_from_hex(public_hex);
  wipe(private_hex);
  if (!st.ok() || !private_bytes || !public_key) return std::nullopt;

  // The public key is recomputed from the private key rather than taken from the file.
  crypto::KeyPair pair = crypto::x25519_key_pair(crypto::PrivateKey(*private_bytes));
  crypto::wipe(*private_bytes);
  // A public key that is not the private key's would give the device an id it cannot prove.
  if (pair.public_key != *public_key) return std::nullopt;
  // The id is derived from the recomputed public key, which the check above proved equal to the
  // stored one.
  return Identity{device_id_from_key(pair.public_key), std::move(pair.private_key),
                  pair.public_key};
}

std::string identity_text(const Identity& identity) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  // This hex text is wiped once copied into the output; the output still holds the digits, and
  // create_identity wipes it.
  std::string private_hex = to_hex_32(identity.private_key.bytes());
  json::field(w, "private", private_hex);
  wipe(private_hex);
  json::field(w, "public", to_hex_32(identity.public_key));
  w.end_object();
  return out;
}

Result<Identity> create_identity(const fs::path& data_dir) {
  crypto::KeyPair pair = crypto::x25519_generate();
  Identity identity{device_id_from_key(pair.public_key), std::move(pair.private_key),
                    pair.public_key};
  std::string text = identity_text(identity);
  Status written =
      platform::replace_file(data_dir / "identity.json", data_dir / "identity.tmp", text);
  // The text is wiped whether or not the write succeeded.
  wipe(text);
  // On a failed write no identity is returned, so a key pair that was never saved is never used.
  if (!written.ok()) return written;
  return identity;
}

Status corrupt(const fs::path& path) {
  return Status::io(ErrorKind::kInvalidData, "corrupt identity file: " + platform::path_text(path));
}

}  // namespace

Result<Identity> load_or_create_identity(const fs::path& data_dir) {
  fs::path path = data_dir / "identity.json";
  Result<std::string> text = platform::read_file(path, kMaxIdentityBytes);
  if (!text.ok()) {
    switch (text.status().kind()) {
      case ErrorKind::kNotFound:
        // Only a missing file leads to a new identity. Any other read error is returned, so an
        // existing but unreadable file is never replaced by a fresh key.
        return create_identity(data_dir);
      case ErrorKind::kInvalidData:  // far too large to be one
        return corrupt(path);
      default:
        return text.status();
    }
  }
  std::optional<Identity> identity = parse_identity(*text);
  wipe(*text);
  // The file is left untouched, so a damaged identity stops start-up instead of being overwritten.
  if (!identity) return corrupt(path);
  return std::move(*identity);
}

}  // namespace vq::storage
