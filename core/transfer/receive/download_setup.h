// The file-system steps of accepting an incoming transfer: what an earlier attempt left in
// the partial folder, and the folders a fresh or resumed download needs before its accept.
//
// Everything here blocks on the file system and may take long for a large offer: it runs on
// the blocking pool, never on the engine's thread.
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
  std::int64_t created = 0;               // when its record was first written
  // The items whose stored names something now stands at that this transfer did not make:
  // a folder item's name holding anything but a folder, a file item's name before its file
  // was placed. They need new names.
  std::vector<wire::OfferTop> taken;
};

// The stored names of `meta` when it records this very offer: its sender is `peer_id`, its
// files are the offer's, entry by entry, and its items are the offer's, name by name (their
// kinds follow from the files, which validate_offer ties to them); each local name is one
// plain component. None otherwise.
std::optional<TopNames> resumable_names(const PartialMeta& meta, const wire::Offer& offer,
                                        std::string_view peer_id);

// Reads what the partial folder at `partial` holds for `offer` from `peer_id`. None when its
// record is missing, unreadable or not resumable_names; a folder standing there is then
// deleted with everything in it (failures ignored). Otherwise the done indices (those below
// the file count), for every other file a resume point at the length of its part file, cut
// to the offered size, when that is not 0, and the items whose names are taken in
// `download_dir`. REQUIRES: validate_offer(offer) passed.
std::optional<HeldData> find_held_data(const std::filesystem::path& partial,
                                       const std::filesystem::path& download_dir,
                                       const wire::Offer& offer, std::string_view peer_id);

// The fresh record of `offer`, to be written as meta.json.
PartialMeta partial_meta_of(const wire::Offer& offer, std::string_view peer_id,
                            const TopNames& names, std::int64_t created_ms);

// Makes the partial folder (writing `fresh_meta` as its meta.json when given), then below
// `download_dir` each offered top-level folder and each offered folder that maps through
// `names` (map_offered_path; the others are skipped), each folder once, links never
// followed. Stops at the first failure and returns it; what was made stays.
Status prepare_download(const std::filesystem::path& partial,
                        const std::optional<PartialMeta>& fresh_meta,
                        const std::filesystem::path& download_dir, const wire::Offer& offer,
                        const TopNames& names);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_DOWNLOAD_SETUP_H_
