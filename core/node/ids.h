// Fresh random ids and wall-clock time stamps.
//
// Both may be called from any thread.
#ifndef VQ_CORE_NODE_IDS_H_
#define VQ_CORE_NODE_IDS_H_

#include <cstdint>
#include <string>

namespace vq::node {

// A new random UUID (version 4) as 32 lower-case hexadecimal digits without hyphens: transfer
// ids, message ids and upload ids. A failing random source ends the process (see
// platform::random_bytes).
std::string new_id();

// Milliseconds since 1970-01-01 00:00 UTC, truncated; 0 when the clock reads earlier.
std::int64_t now_ms();

}  // namespace vq::node

#endif  // VQ_CORE_NODE_IDS_H_
