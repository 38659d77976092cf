// The folder walk of a send selection: every file and folder below a chosen folder, as the
// flat lists an offer carries.
//
// Blocks on the file system; runs on the blocking pool.
#ifndef VQ_CORE_TRANSFER_SEND_SCAN_H_
#define VQ_CORE_TRANSFER_SEND_SCAN_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/status.h"
#include "core/transfer/send/outgoing_job.h"

namespace vq::transfer {

// Walks the folder at `abs`, whose relative path is `rel`, depth first: appends `rel` to
// `dirs` before listing, then takes the entries in scan_name_order. An entry's relative path
// is "{rel}/{name}", the name as UTF-8 with ill-formed bytes replaced by U+FFFD; its absolute
// path is `abs` joined with the name as the file system spells it. A folder is walked the same
// way; a regular file is appended to `files` with the size it has now. Symbolic links are
// skipped, and so are FIFOs, sockets and devices, which a send would block on or never finish
// reading. An entry whose type cannot be read is left out.
//
// Fails with the system's error (e.g. "Permission denied") when this folder or one below it
// cannot be opened for listing; the walk stops there and the lists keep what was appended so
// far, which the caller discards.
Status scan_dir(const std::filesystem::path& abs, const std::string& rel,
                std::vector<ScannedFile>& files, std::vector<std::string>& dirs);

// Whether the entry named `a` is walked before the one named `b`: their bytes compared in
// order, the smaller byte first; a name comes before every longer name it begins. So "B"
// sorts before "a", and "a" before "a.txt" before "ab".
bool scan_name_order(std::string_view a, std::string_view b);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_SEND_SCAN_H_
