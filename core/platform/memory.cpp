#include "core/platform/memory.h"

#include <malloc.h>

#include <mutex>

namespace vq::platform {

void return_free_memory() {
  // One at a time: a second trim beside the first finds nothing more to return. And glibc's
  // first trim sets its heap up unguarded, which matters where malloc is replaced (the
  // sanitizers') and the trim is the first call into glibc's own.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  static_cast<void>(::malloc_trim(0));
}

void return_large_blocks_when_freed() {
  static_cast<void>(::mallopt(M_MMAP_THRESHOLD, 256 * 1024));
  // Setting the threshold also stops glibc raising the trim threshold as it goes: without
  // this, a heap would shrink and grow again with every small file's buffers.
  static_cast<void>(::mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024));
}

void allocate_from_one_heap() { static_cast<void>(::mallopt(M_ARENA_MAX, 1)); }

}  // namespace vq::platform
