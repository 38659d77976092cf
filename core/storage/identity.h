// Identity: the device's X25519 static key pair and the device id derived from it, kept in
// "identity.json" in the data directory.
//
// "identity.json" is compact JSON with no line break at the end, 64 lower-case hexadecimal
// digits per key:
//
//   {"private":"<64 hex digits>","public":"<64 hex digits>"}
//
// On reading, the digits may be in either case, other members are ignored, and the array form
// ["<private>","<public>"] is accepted too.
#ifndef VQ_CORE_STORAGE_IDENTITY_H_
#define VQ_CORE_STORAGE_IDENTITY_H_

#include <filesystem>
#include <string>

#include "core/base/result.h"
#include "core/crypto/x25519.h"

namespace vq::storage {

struct Identity {
  std::string id;  // device_id_from_key(public_key): 26 base32 characters
  crypto::PrivateKey private_key;
  crypto::PublicKey public_key;
};

// Loads the identity of `data_dir`, or makes one when "identity.json" does not exist: a new
// key pair from the system's random source, written through "identity.tmp" (mode 0600,
// synced, then renamed over "identity.json"; a temp file left by a failure stays).
//
// Fails, leaving the file as it is, with:
// - kind kInvalidData "corrupt identity file: {path}" when the file is not the record above,
//   a key is not 32 bytes of hexadecimal, or the public key is not the private key's;
// - the read error when the file exists but cannot be read;
// - the write, sync or rename error of a new identity.
// REQUIRES: `data_dir` exists. Blocks; call before the engine's tasks start.
Result<Identity> load_or_create_identity(const std::filesystem::path& data_dir);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_IDENTITY_H_
