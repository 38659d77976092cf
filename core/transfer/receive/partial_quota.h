// The room the partial downloads may take for their records.
//
// Every accepted offer leaves a partial folder whose meta.json is about as large as the offer,
// and an interrupted one stays for a day for its resume. So the records (meta.json and
// done.log) of all partial folders together, whatever device sent them, are held to
// kPartialRecordQuota: before a new record is written, the oldest other partial folders go
// until it fits. A quota per device would let a host that makes up fresh ids fill the disk.
// The folders of receives still running are never taken.
//
// Blocks on the file system; any thread.
#ifndef VQ_CORE_TRANSFER_RECEIVE_PARTIAL_QUOTA_H_
#define VQ_CORE_TRANSFER_RECEIVE_PARTIAL_QUOTA_H_

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace vq::transfer {

// Room for the records of four of the largest offers a peer can send (16 MiB of JSON each,
// laid out in about twice that).
inline constexpr std::uint64_t kPartialRecordQuota = 128ULL * 1024 * 1024;

// Makes room for a new record of `bytes` among the partial folders in `download_dir`
// (partial_root): while the records of the others and `bytes` together exceed `quota`,
// removes the one whose meta.json is oldest, leaving alone the folders named in `running`.
// Returns whether the new record fits now. Folders and files that cannot be read count as
// empty.
bool make_room_for_record(const std::filesystem::path& download_dir, std::uint64_t bytes,
                          const std::set<std::string>& running,
                          std::uint64_t quota = kPartialRecordQuota);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_RECEIVE_PARTIAL_QUOTA_H_
