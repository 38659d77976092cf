// The engine as the programs of this computer start it: vq, when no service answers, and
// parcelwick-service. Both announce the same system, take the same lock and carry the same
// parts above the node, so a device cannot tell which of them it talks to.
//
// Threads: any; discovery_enabled() reads the environment.
#ifndef VQ_CORE_ENGINE_PROGRAM_ENGINE_H_
#define VQ_CORE_ENGINE_PROGRAM_ENGINE_H_

#include <filesystem>
#include <optional>

#include "core/node/node.h"

namespace vq::engine {

// Whether the engine runs the beacon, beacon broadcasts and mDNS: yes unless VQ_NO_DISCOVERY
// holds a value other than "" and "0". The value is compared exactly, without trimming or
// case folding.
bool discovery_enabled();

// The options of an engine of this computer: operating system "linux", a computer, listening,
// locked and persisting, with the three discovery switches set to `discovery`. `data_dir`
// absent: the default data directory.
node::NodeOptions program_options(std::optional<std::filesystem::path> data_dir, bool discovery);

// The hooks of every part above the node that this build carries: file transfers.
node::NodeHooks program_hooks();

}  // namespace vq::engine

#endif  // VQ_CORE_ENGINE_PROGRAM_ENGINE_H_
