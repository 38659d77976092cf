#include "core/platform/memory.h"

#include <malloc.h>

namespace vq::platform {

void return_free_memory() { static_cast<void>(::malloc_trim(0)); }

void return_large_blocks_when_freed() {
  static_cast<void>(::mallopt(M_MMAP_THRESHOLD, 256 * 1024));
  // Setting the threshold also stops glibc raising the trim threshold as it goes: without
  // this, a heap would shrink and grow again with every small file's buffers.
  static_cast<void>(::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024));
}

}  // namespace vq::platform
