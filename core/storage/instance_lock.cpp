/*
 * Creates the private data directory and takes a non-blocking exclusive lock on its "vq.lock"
 * file. A lock held elsewhere is reported as the already-running start-up error.
 */
#include "core/storage/instance_lock.h"

#include <cerrno>

#include "core/platform/file_lock.h"
#include "core/platform/files.h"

namespace vq::storage {

Status already_running() {
  return Status::io(ErrorKind::kAlreadyRunning, "Parcelwick is already running");
}

Status create_data_dir(const std::filesystem::path& data_dir) {
  return platform::create_directories(data_dir, 0700);
}

Result<platform::Fd> take_instance_lock(const std::filesystem::path& data_dir) {
  Result<platform::Fd> lock = platform::lock_file_exclusive(data_dir / "vq.lock");
  // Only EWOULDBLOCK is mapped; any other open or lock error passes through with its own kind.
  if (!lock.ok() && lock.status().os_error() == EWOULDBLOCK) return already_running();
  return lock;
}

}  // namespace vq::storage
