#include "core/platform/fd.h"

#include <unistd.h>

namespace vq::platform {

void Fd::reset() {
  // Linux frees the descriptor even when close fails (EINTR included): never retry.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace vq::platform
