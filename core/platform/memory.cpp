#include "core/platform/memory.h"

#include <malloc.h>

namespace vq::platform {

void return_free_memory() { static_cast<void>(::malloc_trim(0)); }

}  // namespace vq::platform
