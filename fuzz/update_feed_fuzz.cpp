// Feeds arbitrary bytes to the readers of what an update feed serves: the minisign signature
// file (read before anything is verified), the public key, the manifest, and versions. Each
// must refuse or accept, never crash; an accepted signature is then checked against a fixed
// key, which must fail without crashing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/bytes.h"
#include "core/crypto/minisign.h"
#include "service/update/manifest.h"
#include "service/update/version_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vq::Result<vq::crypto::MinisignSignature> sig = vq::crypto::read_minisign_signature(text);
  if (sig.ok()) {
    vq::crypto::MinisignPublicKey key;
    key.key_id = sig->key_id;
    (void)vq::crypto::verify_minisign(key, *sig, {vq::bytes_of(text), std::nullopt});
  }
  (void)vq::crypto::read_minisign_public_key(text);
  (void)vq::update::read_update_manifest(text);
  (void)vq::update::parse_version(text);
  return 0;
}
