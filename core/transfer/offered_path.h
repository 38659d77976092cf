// Offered paths onto local ones.
//
// Every file of an offer names its place by a path whose first segment is the name of one of
// the offered top-level items (the sender's names). The receiver stores each top-level item
// under a local name of its own (download_folder.h) and keeps the pairs in `TopNames`. Mapping an
// offered path puts the local name first and each further segment through
// storage::sanitize_file_name; empty, "." and ".." segments are dropped, never applied. So a
// mapped path is relative, has no "." or ".." component, and stays below its top-level item
// however the sender spells it: "/photos\\a/./b/../c.txt" gives "{local}/a/b/c.txt".
//
// All functions are pure and may be called from any thread.
#ifndef VQ_CORE_TRANSFER_OFFERED_PATH_H_
#define VQ_CORE_TRANSFER_OFFERED_PATH_H_

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/wire/offer.h"

namespace vq::transfer {

// Offered top-level name -> local name. Keys compare byte for byte.
using TopNames = std::map<std::string, std::string, std::less<>>;

// The first non-empty segment of `path`, split at "/" and "\", as it stands; none when
// `path` holds nothing but separators.
std::optional<std::string_view> first_path_segment(std::string_view path);

// first_path_segment of `rest`, moving `rest` past it (to its end when there is none).
std::optional<std::string_view> take_first_path_segment(std::string_view& rest);

// The next segment of `rest` that a mapped path keeps, as it stands: skips separators and
// empty, "." and ".." segments and moves `rest` past the segment returned. None at the end
// of the text, with `rest` empty.
std::optional<std::string_view> next_kept_segment(std::string_view& rest);

// sanitize_file_name of next_kept_segment.
std::optional<std::string> next_path_segment(std::string_view& rest);

// The local relative path of the offered `rel`: the local name of its first segment, then
// its further segments cleaned as next_path_segment does. None when `rel` has no segment or
// its first segment is not a key of `top_names` (looked up as it stands, not cleaned).
// REQUIRES: every value of `top_names` is_plain_name.
std::optional<std::filesystem::path> map_offered_path(std::string_view rel,
                                                      const TopNames& top_names);

// Whether `name` can stand as one component directly below a folder: not empty, not "." or
// "..", no "/" and no NUL, at most storage::kMaxNameBytes bytes. Local names read back from
// a partial-download record are held to it before any path is built from them.
bool is_plain_name(std::string_view name);

// The local relative path of every offered file, by index: map_offered_path of its `rel`,
// except that a file whose path an earlier file of the same offer already has is given the
// first free name_with_suffix(last component, "__{n}") for n = 2, 3, ... in the same folder,
// so two offered paths that clean to one local path never overwrite each other. A last
// component too long to take a suffix within storage::kMaxNameBytes is first cut by
// storage::with_room_for_suffix. The same
// offer and names always give the same paths, which a resumed download relies on. Linear:
// each path remembers the next n to try, since the ones before it are taken for good.
// REQUIRES: as map_offered_path.
std::vector<std::optional<std::filesystem::path>> local_file_paths(
    const std::vector<wire::OfferFile>& files, const TopNames& top_names);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_OFFERED_PATH_H_
