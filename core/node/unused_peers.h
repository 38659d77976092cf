// Remembered devices that were never used, and forgetting them all at once.
//
// A device is remembered as soon as discovery sees it, so the list fills with devices the user
// never dealt with. One is unused while it is offline, in no transfer, has no alias, pin,
// block or files policy of the user's, has no entry in its own conversation and never wrote
// in "everyone".
#ifndef VQ_CORE_NODE_UNUSED_PEERS_H_
#define VQ_CORE_NODE_UNUSED_PEERS_H_

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/node/node.h"

namespace vq::node {

// The sender ids of every entry in the history file at `path`, read from its first line to
// its last; acknowledgement and unreadable lines are skipped. A file that cannot be opened
// gives none; a read error or a line that is not UTF-8 ends the reading with what was found.
// Blocks.
std::set<std::string> history_senders(const std::filesystem::path& path);

// The ids of the unused devices, in no particular order. The tables are read under their
// locks one after another; the history files are read on the blocking pool (none are unused
// when that fails). The node's thread.
asio::awaitable<std::vector<std::string>> unused_peer_ids(std::shared_ptr<Node> node);

// forget_peer for each of unused_peer_ids; returns how many were forgotten (a device that came
// online or was blocked meanwhile is skipped without a word). The node's thread.
asio::awaitable<std::uint64_t> forget_unused_peers(std::shared_ptr<Node> node);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_UNUSED_PEERS_H_
