// The start-up clean-up of partial downloads that will never resume.
//
// A sender gives a queued transfer up a day after it was made, so a partial folder older
// than that is dead weight; so is one whose record cannot be read, such as a browser
// upload's folder left by an earlier run. The clean-up runs once per engine start.
#ifndef VQ_CORE_TRANSFER_RECEIVE_STALE_PARTIALS_H_
#define VQ_CORE_TRANSFER_RECEIVE_STALE_PARTIALS_H_

#include <chrono>
#include <cstdint>
#include <filesystem>

namespace vq::transfer {

// Folders changed this close to the start, or later, belong to receives of the running engine
// (folder times come from a clock that may lag the one read here by a tick).
inline constexpr std::chrono::milliseconds kStartClockSlack{1'000};

// Removes, with everything in it, each entry of `download_dir`/.parcelwick-partial whose
// meta.json gives no valid PartialMeta (then its `created` counts as 0) or whose `created`
// lies more than `max_age` before `now_ms`; then removes .parcelwick-partial itself when it
// is empty. An entry last changed at or after `now_ms` - kStartClockSlack is spared whatever
// its record says: the running engine's receives may be setting it up, and they write
// meta.json only after making the folder. Silent: every failure leaves the entry concerned
// in place, and a missing partial folder ends the call at once.
//
// `now_ms` is the engine's start, in milliseconds since the Unix epoch, read before the
// engine accepts any connection; `max_age` is the age at which a sending job gives up
// (job_max_age), after which nobody resumes the download. Blocks on the file system: runs on
// the blocking pool.
void cleanup_stale_partials(const std::filesystem::path& download_dir, std::int64_t now_ms,
                            std::chrono::milliseconds max_age);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_STALE_PARTIALS_H_
