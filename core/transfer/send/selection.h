// The send selection: the paths a send request names, turned into the job that is stored in
// the outbox and sent.
#ifndef VQ_CORE_TRANSFER_SEND_SELECTION_H_
#define VQ_CORE_TRANSFER_SEND_SELECTION_H_

#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/transfer/send/outgoing_job.h"

namespace vq::transfer {

// Builds the job of `tid` for device `peer_id` (labelled `peer_name`) from `paths`, taken as
// the request spells them. Each path is made absolute against the current folder, lexically
// ("." and ".." resolved as text, links not resolved), and examined following links: a
// regular file becomes one top and one file named by its last component; a folder becomes one
// top and is walked by scan_dir. `total`, `label` (offer_summary's rule) and `created` (now)
// complete it. Nothing is read of the files' contents.
//
// Fails, returning nothing of the selection, with the first of (a path shown as spelled):
// - "nothing to send" for no paths;
// - ": cannot make an empty path absolute" for an empty path;
// - "{path}: {error}" when the current folder cannot be read;
// - "not found: {path}" when the item cannot be examined (missing, a dangling link, no access);
// - "cannot send: {path}" for the root folder, which has no name;
// - "two items in the selection share the name \"{name}\"";
// - "not a regular file or folder: {path}";
// - "{path}: {error}" when a folder inside it cannot be listed.
//
// Blocks on the file system: runs on the blocking pool.
Result<OutgoingJob> build_send_selection(std::string tid, std::string peer_id,
                                         std::string peer_name, std::vector<std::string> paths);

}  // namespace vq::transfer

#endif  // VQ_CORE_TRANSFER_SEND_SELECTION_H_
