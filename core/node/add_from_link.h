// Adding a device from its connect link.
#ifndef VQ_CORE_NODE_ADD_FROM_LINK_H_
#define VQ_CORE_NODE_ADD_FROM_LINK_H_

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "core/api/peer_info.h"
#include "core/base/result.h"
#include "core/node/node.h"

namespace vq::node {

// Reads `link` (parse_add_link) and dials its addresses one after another, in the
// link's order, for a chat session with the device the link names, until one answers; then
// adds that address and port to the manual peer addresses (an IPv6 address, which the setting
// cannot hold, is left out without a word) and returns the device as the list shows it.
// Changes nothing before a dial succeeds. Fails with parse_add_link's texts, with the error
// of the last dial when none succeeds, or with "connected, but lost it" when the device is
// not in the list after all. The node's thread.
asio::awaitable<Result<api::PeerInfo>> add_from_link(std::shared_ptr<Node> node, std::string link);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_ADD_FROM_LINK_H_
