// An exclusive lock on a file that lives as long as its open descriptor.
#ifndef VQ_CORE_PLATFORM_FILE_LOCK_H_
#define VQ_CORE_PLATFORM_FILE_LOCK_H_

#include <filesystem>

#include "core/base/result.h"
#include "core/platform/fd.h"

namespace vq::platform {

// Opens `path` for reading and writing (created with mode 0600 when missing, never truncated)
// and takes an exclusive flock(2) lock on it without waiting. The lock belongs to the returned
// descriptor, not to the process: a second lock on the same file fails even within one
// process, and closing the descriptor (or the end of the process) releases it.
//
// Fails with the open error, or with the flock error; a lock held by another descriptor gives
// os_error() == EWOULDBLOCK.
Result<Fd> lock_file_exclusive(const std::filesystem::path& path);

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_FILE_LOCK_H_
