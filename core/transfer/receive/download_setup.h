// The file-system steps of accepting an incoming transfer: what an earlier attempt left in
// the partial folder, and the folders a fresh or resumed download needs before its accept.
//
// Everything here blocks briefly on the file system; called from the connection's task.
#ifndef VQ_CORE_TRANSFER_RECEIVE_DOWNLOAD_SETUP_H_
#define VQ_CORE_TRANSFER_RECEIVE_DOWNLOAD_SETUP_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/status.h"
#include "core/transfer/offered_path.h"
#include "core/transfer/receive/partial_folder.h"
#include "core/wire/offer.h"

namespace vq::transfer {

// What an earlier, interrupted attempt of the same offer from the same sender left.
struct HeldData {
  TopNames names;                         // the local names it chose
  DoneSet done;                           // offered indices complete (done.log)
  std::vector<wire::ResumePoint> resume;  // files held in part, ascending index
  std::uint64_t held_bytes = 0;           // whole sizes of `done` plus the resume offsets
};

// The stored names of `meta` when it records this very offer: its sender is `peer_id` and
// its files are the offer's, entry by entry; every offered top-level name has a local name,
// and each local name is one plain component. None otherwise.
std::optional<TopNames> resumable_names(const PartialMeta& meta, const wire::Offer& offer,
                                        std::string_view peer_id);

// Reads what the partial folder at `partial` holds for `offer` from `peer_id`. None when its
// record is missing, unreadable or not resumable_names; a folder standing there is then
// deleted with everything in it (failures ignored). Otherwise the done indices (those below
// the file count) and, for every other file, a resume point at the length of its part file,
// cut to the offered size, when that is not 0.
std::optional<HeldData> find_held_data(const std::filesystem::path& partial,
                                       const wire::Offer& offer, std::string_view peer_id);

// The fresh record of `offer`, to be written as meta.json.
PartialMeta partial_meta_of(const wire::Offer& offer, std::string_view peer_id,
                            const TopNames& names, std::int64_t created_ms);

// Makes the partial folder (writing `fresh_meta` as its meta.json when given), then below
// `download_dir` each offered top-level folder and each offered folder that maps through
// `names` (map_offered_path; the others are skipped), links never followed. Stops at the
// first failure and returns it; what was made stays.
Status prepare_download(const std::filesystem::path& partial,
                        const std::optional<PartialMeta>& fresh_meta,
                        const std::filesystem::path& download_dir, const wire::Offer& offer,
                        const TopNames& names);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_DOWNLOAD_SETUP_H_
