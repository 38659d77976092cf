// Device words: how a one-shot command names a device. A word may be the device id, its
// technical name, its display name or its own device name, or the beginning of the id or of
// either name:
//
//   exact:  id byte for byte; or tech, name or device_name equal to the word, both lowered
//   prefix: the lowered word, 4 bytes or more, begins the id, or does so once its dashes
//           are dropped when it is written as `vq peers` shows ids ("3h6t-acz4-3sfq", or a
//           beginning of that); or it begins the lowered name or device_name (the technical
//           name takes part only in the exact test)
//
// An exact match anywhere in the list wins over every prefix match. Lowering is the Unicode
// lower-case mapping of each character; the id is never lowered.
//
// Pure; any thread.
#ifndef VQ_CLI_DEVICE_WORDS_H_
#define VQ_CLI_DEVICE_WORDS_H_

#include <span>
#include <string_view>

#include "core/api/peer_info.h"
#include "core/base/result.h"

namespace vq::cli {

// Whether `peer` is named exactly by `word`; `lowered` is the word lowered.
bool match_device_exact(const api::PeerInfo& peer, std::string_view word, std::string_view lowered);
// Whether the lowered word begins the id (4 bytes or more, in full or in the short form that
// `vq peers` shows), the name or the device name.
bool match_device_prefix(const api::PeerInfo& peer, std::string_view lowered);

// The one device of `peers` that `word` names. Fails with
// - "no device called \"{word}\" (try `vq peers`)" when none matches;
// - "\"{word}\" matches {n}: {name}, {name}, ..." when several match at the first level that
//   has any match, names in list order.
// The returned pointer points into `peers`.
Result<const api::PeerInfo*> resolve_device(std::span<const api::PeerInfo> peers,
                                            std::string_view word);

}  // namespace vq::cli

#endif  // VQ_CLI_DEVICE_WORDS_H_
