// The delayed save of the remembered state ("state.json").
//
// Every change of the State (a device remembered or updated, a last-seen stamp, a read mark, a
// device forgotten) is followed by schedule_state_save. The first call starts one task that
// waits state_save_delay and then writes the whole State; calls made meanwhile add nothing, so
// any number of changes within the delay cost one write. The pending flag is cleared before
// the write, so a change made while it runs schedules another.
//
// Devices known only by sightings are left out of what is written, and new devices are marked
// as such (standing.h).
//
// Once shutdown has begun the task writes nothing: shutdown writes the state itself, and after
// it has released the data directory's lock another engine may own the folder.
#ifndef VQ_CORE_NODE_STATE_SAVE_H_
#define VQ_CORE_NODE_STATE_SAVE_H_

#include <asio/awaitable.hpp>
#include <memory>

#include "core/node/node.h"

namespace vq::node {

// Asks for a save of the State soon. Does nothing when the node does not persist, or when a
// save is already waiting. Never waits, never fails. The node's thread.
void schedule_state_save(Node& node);

// Writes the State now, under the store lock; a failure is published as the notice
// "Could not save state: {}". The node's thread.
void save_state_now(Node& node);

// The task that schedule_state_save starts.
asio::awaitable<void> state_save_task(std::shared_ptr<Node> node);

}  // namespace vq::node

#endif  // VQ_CORE_NODE_STATE_SAVE_H_
