/*
 * Does the file-system work of accepting an offer: it judges what an earlier attempt left in the
 * partial folder and makes the folders a download needs. find_held_data reads the stored record,
 * keeps it only when resumable_names matches it to this offer, and otherwise deletes the partial
 * folder. From a matching record it takes the finished files, the resume offsets of the files held
 * in part, and the items whose stored names are now taken by something else. partial_meta_of
 * builds the record of a fresh download, which prepare_download writes before it makes the folder
 * tree.
 */
#include "core/transfer/receive/download_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>

#include "core/platform/files.h"
#include "core/transfer/receive/placement.h"

namespace vq::transfer {
namespace {

namespace fs = std::filesystem;

// The length of the file at `path` itself (a link is not followed); 0 when it cannot be read.
std::uint64_t length_of(const fs::path& path) {
  struct stat st {};
  // lstat does not follow links, so a link, a folder or a missing part file counts as 0 bytes
  // held.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

bool same_files(const std::vector<PartialFile>& stored,
                const std::vector<wire::OfferFile>& offered) {
  // The four-iterator std::equal is false when the lengths differ, so the two lists must match
  // entry for entry and in order.
  return std::equal(stored.begin(), stored.end(), offered.begin(), offered.end(),
                    [](const PartialFile& s, const wire::OfferFile& o) {
                      return s.rel == o.rel && s.size == o.size;
                    });
}

// Whether this transfer made what stands at `path`, for the item `top` whose file (for a
// file item) has the index `file`.
bool made_here(const fs::path& path, const wire::OfferTop& top, std::uint32_t file,
               const DoneSet& done) {
  struct stat st {};
  // An empty name counts as made here: nothing blocks it.
  if (::lstat(path.c_str(), &st) != 0) return true;  // nothing there
  // A folder item's name is fine when any folder stands there; a file item's only once its file is
  // done.
  return top.dir ? S_ISDIR(st.st_mode) : done.contains(file);
}

}  // namespace

std::optional<TopNames> resumable_names(const PartialMeta& meta, const wire::Offer& offer,
                                        std::string_view peer_id) {
  // The item counts are compared first, so the lookups below that find every offered name also
  // account for every stored one.
  if (meta.sender_id != peer_id || !same_files(meta.files, offer.files) ||
      meta.tops.size() != offer.tops.size()) {
    return std::nullopt;
  }
  TopNames stored;
  for (const PartialTop& top : meta.tops) {
    // One unusable stored local name rejects the whole record.
    if (!is_plain_name(top.local)) return std::nullopt;
    stored.emplace(top.offered, top.local);
  }
  TopNames names;
  for (const wire::OfferTop& top : offer.tops) {
    auto local = stored.find(top.name);
    if (local == stored.end()) return std::nullopt;
    names.emplace(top.name, local->second);
  }
  return names;
}

std::optional<HeldData> find_held_data(const fs::path& partial, const fs::path& download_dir,
                                       const wire::Offer& offer, std::string_view peer_id) {
  std::optional<PartialMeta> meta = read_partial_meta(partial);
  std::optional<TopNames> names;
  if (meta) names = resumable_names(*meta, offer, peer_id);
  if (!names) {
    // A record that cannot be resumed is removed, so the fresh download starts with an empty
    // partial folder.
    if (platform::entry_exists(partial)) remove_partial_folder(partial);
    return std::nullopt;
  }
  HeldData held{std::move(*names), {}, {}, 0, meta->created, {}};
  for (std::uint32_t idx : read_done_log(partial)) {
    // A logged index at or past the file count is dropped.
    if (idx < offer.files.size()) held.done.insert(idx);
  }
  for (std::uint32_t idx = 0; idx < offer.files.size(); ++idx) {
    std::uint64_t size = offer.files[idx].size;
    if (held.done.contains(idx)) {
      held.held_bytes += size;
      continue;
    }
    // A part file longer than the offer is cut to the offered size: with a size of 100 and a part
    // file of 150, the resume offset is 100.
    std::uint64_t offset = std::min(length_of(partial / part_file_name(idx)), size);
    // A file with nothing held is left out of the resume points and is sent again from its start.
    if (offset == 0) continue;
    held.resume.push_back({idx, offset});
    held.held_bytes += offset;
  }
  // A file item's one file has the item's name as its path.
  std::unordered_map<std::string_view, std::uint32_t> item_files;
  for (std::uint32_t idx = 0; idx < offer.files.size(); ++idx) {
    item_files.emplace(offer.files[idx].rel, idx);
  }
  for (const wire::OfferTop& top : offer.tops) {
    // A folder item has no file of its own, so the 0 goes unused; `at` relies on the offer having
    // been validated.
    std::uint32_t file = top.dir ? 0 : item_files.at(top.name);
    if (!made_here(download_dir / held.names.at(top.name), top, file, held.done)) {
      held.taken.push_back(top);
    }
  }
  return held;
}

PartialMeta partial_meta_of(const wire::Offer& offer, std::string_view peer_id,
                            const TopNames& names, std::int64_t created_ms) {
  // The stored record keeps the offered path and the size of each file, and each item's offered
  // and local names.
  PartialMeta meta{offer.tid, std::string(peer_id), {}, {}, created_ms};
  for (const wire::OfferFile& file : offer.files) meta.files.push_back({file.rel, file.size});
  for (const auto& [offered, local] : names) meta.tops.push_back({offered, local});
  return meta;
}

Status prepare_download(const fs::path& partial, const std::optional<PartialMeta>& fresh_meta,
                        const fs::path& download_dir, const wire::Offer& offer,
                        const TopNames& names) {
  // The partial folder is made with owner-only access.
  VQ_TRY(platform::create_directories(partial, 0700));
  if (fresh_meta) VQ_TRY(write_partial_meta(partial, *fresh_meta));
  std::vector<fs::path> folders;
  for (const wire::OfferTop& top : offer.tops) {
    if (top.dir) folders.emplace_back(names.at(top.name));
  }
  for (const std::string& dir : offer.dirs) {
    // Folders that do not map through `names` are skipped.
    if (std::optional<fs::path> local = map_offered_path(dir, names)) {
      folders.push_back(std::move(*local));
    }
  }
  return create_folder_tree(download_dir, folders);
}

}  // namespace vq::transfer
