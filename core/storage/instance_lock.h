// The data directory's owner: creating the folder and the single-instance lock "vq.lock".
//
// Engine start-up fails with a Status (the engine's start-up error): kind kAlreadyRunning,
// text "Parcelwick is already running", when another engine holds the lock; any other kind
// for an I/O or system failure, shown with its own text.
#ifndef VQ_CORE_STORAGE_INSTANCE_LOCK_H_
#define VQ_CORE_STORAGE_INSTANCE_LOCK_H_

#include <filesystem>

#include "core/base/result.h"
#include "core/base/status.h"
#include "core/platform/fd.h"

namespace vq::storage {

// The start-up error for a data directory locked by another engine.
Status already_running();

// Creates the data directory and its missing parents; a new folder is private to this user
// (0700), an existing one is left as it is. Fails with the creation error, e.g. ENOTDIR when
// the path names a file.
Status create_data_dir(const std::filesystem::path& data_dir);

// Opens "vq.lock" in `data_dir` (created empty when missing, never truncated or written) and
// locks it without waiting. The lock lasts as long as the returned descriptor is open; no
// other descriptor can take it meanwhile, in this process or another. Fails with
// already_running() when it is held elsewhere, or with the open or lock error.
// REQUIRES: `data_dir` exists.
Result<platform::Fd> take_instance_lock(const std::filesystem::path& data_dir);

}  // namespace vq::storage

#endif  // VQ_CORE_STORAGE_INSTANCE_LOCK_H_
