// Staying connected without the user: reconnects with back-off, and the manual dialler.
//
// After a failed dial or a lost session, schedule_reconnect counts the attempt and starts a
// reconnect_task that waits reconnect_delay (2, 5, 15, 30, then 60 s) and calls
// ensure_connected. The count is cleared when a session starts. Only devices that discovery
// still sees are redialled; the chain ends when the device goes unseen, is blocked, or the
// node shuts down.
//
// dial_addresses dials the manual peer addresses of the settings once at start, whenever the
// list is set (dialling.now), and every manual_dial_interval.
#ifndef VQ_CORE_NODE_RECONNECT_H_
#define VQ_CORE_NODE_RECONNECT_H_

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "core/node/node.h"

namespace vq::node {

// Manual addresses without a port are dialled at this one, whatever port this node uses.
inline constexpr std::uint16_t kManualDefaultPort = 47821;

// Schedules the next reconnect of device `id`, unless discovery no longer sees it or the node
// is shutting down. Never waits, never fails.
void schedule_reconnect(Node& node, const std::string& id);

// Waits `delay` (ending at shutdown), then calls ensure_connected for `id`.
asio::awaitable<void> reconnect_task(std::shared_ptr<Node> node, std::string id,
                                     std::chrono::milliseconds delay);

// The manual dialler: one task for the node's life. Failures are skipped silently; the next
// pass tries again.
asio::awaitable<void> dial_addresses(std::shared_ptr<Node> node);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_RECONNECT_H_
