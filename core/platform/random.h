// Random bytes from the kernel's generator (getrandom(2)).
#ifndef VQ_CORE_PLATFORM_RANDOM_H_
#define VQ_CORE_PLATFORM_RANDOM_H_

#include <cstdint>
#include <span>

namespace vq::platform {

// Fills `out` with cryptographically secure random bytes. A failing random source ends the
// process: nothing that needs randomness (keys, ids) can go on safely without it.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace vq::platform

#endif  // VQ_CORE_PLATFORM_RANDOM_H_
