/*
 * Resolves a device word against a device list in two passes: first exact matches, then, only if
 * none was found, prefix matches. Both passes use the same lowered word. Exactly one hit comes
 * back as a pointer into the list; no hit, or several in the pass that found any, becomes an error
 * text.
 */
#include "cli/device_words.h"

#include <optional>
#include <string>
#include <vector>

#include "core/storage/ids.h"
#include "core/storage/unicode.h"

namespace vq::cli {
namespace {

// The shortest word that may name a device by the beginning of its id: shorter ones would
// match ids by chance.
constexpr std::size_t kMinIdPrefixBytes = 4;

}  // namespace

bool match_device_exact(const api::PeerInfo& peer, std::string_view word,
                        std::string_view lowered) {
  // The id is compared with the word as typed, and the three names with the lowered word. An
  // upper-case id is therefore no exact match, though the prefix pass still finds it.
  return peer.id == word || storage::to_lower(peer.tech) == lowered ||
         storage::to_lower(peer.name) == lowered || storage::to_lower(peer.device_name) == lowered;
}

bool match_device_prefix(const api::PeerInfo& peer, std::string_view lowered) {
  auto begins_id = [&](std::string_view prefix) {
    // The 4-byte floor is why "mfr" finds nothing, while "mfrg" finds the device.
    return prefix.size() >= kMinIdPrefixBytes && peer.id.starts_with(prefix);
  };
  // `vq peers` shows ids in their short form, which users copy from there.
  std::optional<std::string> shown = storage::id_prefix_of_fingerprint(lowered);
  return begins_id(lowered) || (shown && begins_id(*shown)) ||
         storage::to_lower(peer.name).starts_with(lowered) ||
         storage::to_lower(peer.device_name).starts_with(lowered);
}

Result<const api::PeerInfo*> resolve_device(std::span<const api::PeerInfo> peers,
                                            std::string_view word) {
  const std::string lowered = storage::to_lower(word);
  std::vector<const api::PeerInfo*> found;
  for (const api::PeerInfo& p : peers) {
    if (match_device_exact(p, word, lowered)) found.push_back(&p);
  }
  // Prefix matching runs only when no device matched exactly, so "ann" picks Ann even though
  // Annabel also begins with it.
  if (found.empty()) {
    for (const api::PeerInfo& p : peers) {
      if (match_device_prefix(p, lowered)) found.push_back(&p);
    }
  }
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    return Status::error("no device called \"" + std::string(word) + "\" (try `vq peers`)");
  }
  std::string names;
  for (const api::PeerInfo* p : found) {
    if (!names.empty()) names += ", ";
    names += p->name;
  }
  return Status::error("\"" + std::string(word) + "\" matches " + std::to_string(found.size()) +
                       ": " + names);
}

}  // namespace vq::cli
