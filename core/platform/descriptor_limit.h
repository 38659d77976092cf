// The process's limit on open descriptors.
//
// Every connection holds one, and any host on the network can open connections; desktop
// sessions start programs with a soft limit of 1024 under a hard one many times higher. The
// engine raises the soft limit once at start and sizes what new devices may hold from it, so
// that the service link and the files of transfers always find descriptors.
//
// Threads: any; the limit is the whole process's.
#ifndef VQ_CORE_PLATFORM_DESCRIPTOR_LIMIT_H_
#define VQ_CORE_PLATFORM_DESCRIPTOR_LIMIT_H_

#include <cstdint>

namespace vq::platform {

// Raises the soft limit on open descriptors to the hard one, and returns the soft limit in
// force afterwards: the earlier one when it cannot be read or raised. An unlimited one is
// reported as UINT64_MAX.
std::uint64_t raise_descriptor_limit();

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_DESCRIPTOR_LIMIT_H_
