// The process's heap: giving back to the system what it no longer uses.
#ifndef VQ_CORE_PLATFORM_MEMORY_H_
#define VQ_CORE_PLATFORM_MEMORY_H_

namespace vq::platform {

// Returns the heap's free memory to the system. glibc keeps what was freed, in one arena per
// thread that allocated, for later allocations; after work with large buffers on many threads
// (a transfer) a process would otherwise stay at its busiest size. Takes a moment; any thread.
void return_free_memory();

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_MEMORY_H_
