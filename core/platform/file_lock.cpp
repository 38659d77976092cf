#include "core/platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/platform/files.h"

namespace vq::platform {

Result<Fd> lock_file_exclusive(const std::filesystem::path& path) {
  VQ_ASSIGN_OR_RETURN(Fd fd, open_file(path, O_RDWR | O_CREAT, 0600));
  // flock rather than fcntl locks: those belong to the process, so a second engine in the
  // same process would not conflict, and closing any descriptor of the file would drop them.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return os_error(errno, "lock", path);
  }
  return fd;
}

}  // namespace vq::platform
