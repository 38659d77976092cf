// Remembered devices that were never used, as far as the node can tell.
//
// A device is remembered as soon as discovery sees it, so the list fills with devices the user
// never dealt with. One is unused while it is offline, in no transfer (the engine says which
// are, engine/wings.h), has no alias, pin, block or files policy of the user's, has no entry in
// its own conversation and never wrote in "everyone".
#ifndef VQ_CORE_NODE_UNUSED_PEERS_H_
#define VQ_CORE_NODE_UNUSED_PEERS_H_

#include <asio/awaitable.hpp>
#include <filesystem>
#include <functional>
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

// The ids of the unused devices, in no particular order, `in_transfer` telling which devices
// are in a transfer (called with no lock of the node held). The tables are read under their
// locks one after another; the history files are read on the blocking pool (none are unused
// when that fails). The node's thread.
asio::awaitable<std::vector<std::string>> unused_peer_ids(
    std::shared_ptr<Node> node, std::function<bool(const std::string&)> in_transfer);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_UNUSED_PEERS_H_
