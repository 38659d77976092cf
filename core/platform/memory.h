// The process's heap: giving back to the system what it no longer uses.
#ifndef VQ_CORE_PLATFORM_MEMORY_H_
#define VQ_CORE_PLATFORM_MEMORY_H_

namespace vq::platform {

// Returns the heap's free memory to the system. glibc keeps what was freed, in one arena per
// thread that allocated, for later allocations; after work with large buffers on many threads
// (a transfer) a process would otherwise stay at its busiest size. Takes a moment; any thread.
void return_free_memory();

// From now on, blocks of 256 KiB and more (a transfer's buffers) get pages of their own that
// go back to the system when they are freed, whichever thread frees them and whenever. glibc
// would otherwise soon keep such blocks in its heaps, where only a later return_free_memory()
// finds them. Smaller freed blocks stay with the heaps, up to 4 MiB at the top of each, until
// return_free_memory(). Call at the start, before other threads run.
void return_large_blocks_when_freed();

// From now on every thread allocates from the process's one heap, rather than glibc giving
// each thread that allocates a heap of its own. Only that one heap's free top goes back to
// the system on return_free_memory(): the others keep theirs, a few hundred KiB each after a
// transfer, for as long as the process runs. Call at the start, before other threads run.
void allocate_from_one_heap();

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_MEMORY_H_
